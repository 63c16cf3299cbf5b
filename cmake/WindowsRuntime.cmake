# Windows builds: every DLL and program lands in one folder, bin/, beside the compiler's runtime
# DLLs, where the Windows loader finds a program's DLLs and the plug-in's imports.
#
# The C++ runtime is linked as DLLs (libstdc++-6, libgcc_s_*, libwinpthread-1) by every module:
# an exception thrown in one DLL and caught in another aborts when each carries its own static
# copy of the runtime.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
add_link_options(-shared-libgcc)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VELKAR_RUNTIME_DLL_NAMES libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
else()
  set(VELKAR_RUNTIME_DLL_NAMES libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
endif()
set(VELKAR_RUNTIME_DLLS "")
foreach(dll ${VELKAR_RUNTIME_DLL_NAMES})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(path "${path}" REALPATH)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${dll} not found beside ${CMAKE_CXX_COMPILER} (scripts/setup installs mingw-w64)")
  endif()
  list(APPEND VELKAR_RUNTIME_DLLS "${path}")
endforeach()

set(copied "")
foreach(path ${VELKAR_RUNTIME_DLLS})
  get_filename_component(name "${path}" NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bin/${name}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different "${path}" ${CMAKE_BINARY_DIR}/bin/${name}
                     DEPENDS "${path}" VERBATIM)
  list(APPEND copied ${CMAKE_BINARY_DIR}/bin/${name})
endforeach()
add_custom_target(velkar_runtime_dlls ALL DEPENDS ${copied})

# The 64-bit programs run under Wine, with the prefix in this build folder; 32-bit Windows
# programs cannot run on these machines.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VELKAR_WINE ${PROJECT_SOURCE_DIR}/scripts/run-win64 ${CMAKE_BINARY_DIR}/wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKAR_WINE})
endif()
