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

# The programs run under Wine, 64-bit or 32-bit as the build, with the prefix in this build
# folder. 32-bit Wine needs a kernel that runs 32-bit programs; where it does not, the win32
# runner runs nothing, says why and exits with 77, and every test that runs a program of this
# build reports that as a skip (VELKAR_WINE_SKIP). The reason is said here as well, once.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VELKAR_WINE ${PROJECT_SOURCE_DIR}/scripts/run-win64 ${CMAKE_BINARY_DIR}/wine)
  set(VELKAR_WINE_SKIP "")
else()
  set(VELKAR_WINE ${PROJECT_SOURCE_DIR}/scripts/run-win32 ${CMAKE_BINARY_DIR}/wine)
  set(VELKAR_WINE_SKIP SKIP_RETURN_CODE 77)
  execute_process(COMMAND ${VELKAR_WINE} --check RESULT_VARIABLE runs OUTPUT_VARIABLE said ERROR_VARIABLE said
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE TIMEOUT 120)
  if(runs EQUAL 77)
    string(REGEX REPLACE "^SKIPPED: " "" said "${said}")
    message(NOTICE "win32: ${said}; ctest reports the tests that run its programs as skipped, "
                   "and runs the DLL's file checks.")
  elseif(NOT runs EQUAL 0)
    message(NOTICE "win32: 32-bit Wine does not start (${runs}): ${said}")
  endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKAR_WINE})
