# Compiling a resource script into the binary resource format (.res) and embedding the bytes in
# a module, where the stand-in's resource reader finds them (platform/win/module.h).
#
# velkar_embed_resources(<target> <rc-file> [DEPENDS <file>...] [INCLUDE_DIRS <dir>...])
#   Makes <target>, an OBJECT library with one generated source that defines the exported symbols
#   ModuleResourceData and ModuleResourceSize. The .res path is kept in the target property
#   VELKAR_RES_FILE. DEPENDS lists files the script includes, so that editing them recompiles it.
#   In the Windows builds <target> is instead a custom target that turns the same .res into a COFF
#   object for the DLL's .rsrc (target property VELKAR_RES_OBJECT), so the DLL carries exactly
#   the bytes that the Linux builds embed.
#
# This file also runs as a script (cmake -P) at build time to turn the .res into the C++ source.

if(CMAKE_SCRIPT_MODE_FILE AND VELKAR_EMBED_RES)
  file(READ "${VELKAR_EMBED_RES}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")
  if(byte_count EQUAL 0)
    message(FATAL_ERROR "${VELKAR_EMBED_RES} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # 16 bytes a line (CMake's regular expressions have no {n}).
  string(REPEAT "0x..," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n  " bytes "${bytes}")
  get_filename_component(res_name "${VELKAR_EMBED_RES}" NAME)
  file(WRITE "${VELKAR_EMBED_OUT}.tmp"
"// Generated from ${res_name} by cmake/EmbedResources.cmake. Do not edit.
#include \"win/module.h\"

namespace {
constexpr bool SameName(const char* a, const char* b) {
  return *a == *b && (*a == '\\0' || SameName(a + 1, b + 1));
}
static_assert(SameName(WIN_MODULE_RESOURCE_DATA_SYMBOL, \"ModuleResourceData\") &&
              SameName(WIN_MODULE_RESOURCE_SIZE_SYMBOL, \"ModuleResourceSize\"),
              \"the embedded symbols must carry the names the resource reader looks up\");
}  // namespace

extern \"C\" __attribute__((visibility(\"default\"), used))
const unsigned char ModuleResourceData[${byte_count}] = {
  ${bytes}
};

extern \"C\" __attribute__((visibility(\"default\"), used))
const unsigned long ModuleResourceSize = ${byte_count};
")
  # configure_file rewrites the source only when it changed, so identical bytes recompile nothing.
  configure_file("${VELKAR_EMBED_OUT}.tmp" "${VELKAR_EMBED_OUT}" COPYONLY)
  file(REMOVE "${VELKAR_EMBED_OUT}.tmp")
  return()
endif()

set(VELKAR_EMBED_RESOURCES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

find_program(VELKAR_WINDRES NAMES llvm-windres-14 llvm-windres x86_64-w64-mingw32-windres windres
             DOC "resource compiler with the GNU windres command line")
# llvm-windres looks for a preprocessor called clang on PATH; name one explicitly instead.
find_program(VELKAR_RC_PREPROCESSOR NAMES clang-14 clang HINTS /usr/lib/llvm-14/bin
             DOC "C preprocessor for resource scripts")

function(velkar_embed_resources target rc_file)
  cmake_parse_arguments(E "" "" "DEPENDS;INCLUDE_DIRS" ${ARGN})
  if(NOT VELKAR_WINDRES)
    message(FATAL_ERROR "No resource compiler found (llvm-windres-14 or windres)")
  endif()
  if(NOT VELKAR_RC_PREPROCESSOR)
    message(FATAL_ERROR "No C preprocessor for resource scripts found (clang-14)")
  endif()

  get_filename_component(rc_path "${rc_file}" ABSOLUTE)
  get_filename_component(rc_dir "${rc_path}" DIRECTORY)
  get_filename_component(rc_name "${rc_path}" NAME_WE)
  set(res_file "${CMAKE_CURRENT_BINARY_DIR}/${rc_name}.res")
  set(cpp_file "${CMAKE_CURRENT_BINARY_DIR}/${rc_name}_res.cpp")

  set(include_args -I "${rc_dir}")
  foreach(dir ${E_INCLUDE_DIRS})
    list(APPEND include_args -I "${dir}")
  endforeach()
  set(depends "")
  foreach(dep ${E_DEPENDS})
    get_filename_component(dep_path "${dep}" ABSOLUTE)
    list(APPEND depends "${dep_path}")
  endforeach()

  add_custom_command(
    OUTPUT "${res_file}"
    COMMAND "${VELKAR_WINDRES}" "--preprocessor=${VELKAR_RC_PREPROCESSOR} -E -xc -DRC_INVOKED"
            ${include_args} -O res "${rc_path}" "${res_file}"
    DEPENDS "${rc_path}" ${depends}
    COMMENT "Compiling resources ${rc_name}.rc"
    VERBATIM)
  add_custom_command(
    OUTPUT "${cpp_file}"
    COMMAND "${CMAKE_COMMAND}" "-DVELKAR_EMBED_RES=${res_file}" "-DVELKAR_EMBED_OUT=${cpp_file}"
            -P "${VELKAR_EMBED_RESOURCES_SCRIPT}"
    DEPENDS "${res_file}" "${VELKAR_EMBED_RESOURCES_SCRIPT}"
    COMMENT "Embedding ${rc_name}.res"
    VERBATIM)

  if(VELKAR_WINDOWS)
    set(obj_file "${CMAKE_CURRENT_BINARY_DIR}/${rc_name}_res.obj")
    add_custom_command(
      OUTPUT "${obj_file}"
      COMMAND "${CMAKE_RC_COMPILER}" -J res -O coff "${res_file}" "${obj_file}"
      DEPENDS "${res_file}"
      COMMENT "Converting ${rc_name}.res for the DLL's resource section"
      VERBATIM)
    add_custom_target(${target} DEPENDS "${obj_file}")
    set_target_properties(${target} PROPERTIES VELKAR_RES_FILE "${res_file}" VELKAR_RES_OBJECT "${obj_file}")
    return()
  endif()

  add_library(${target} OBJECT "${cpp_file}")
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON VELKAR_RES_FILE "${res_file}")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/platform")
endfunction()
