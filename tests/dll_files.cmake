# The plug-in DLL checked as a file on the build machine: what the host reads before it runs any
# of the module's code. It needs nothing Windows to run, so it runs in win32 too, where no
# Windows program can.
if(WIN32)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)

  # The resource script compiled here as the Linux build compiles it, for the DLL's .rsrc to be
  # compared with byte for byte.
  set(reference_res ${CMAKE_CURRENT_BINARY_DIR}/velkar_exposure_reference.res)
  add_custom_command(
    OUTPUT ${reference_res}
    COMMAND "${VELKAR_WINDRES}" "--preprocessor=${VELKAR_RC_PREPROCESSOR} -E -xc -DRC_INVOKED"
            -I "${PROJECT_SOURCE_DIR}/resources" -O res "${PROJECT_SOURCE_DIR}/resources/velkar_exposure.rc"
            ${reference_res}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/velkar_exposure.rc ${PROJECT_SOURCE_DIR}/resources/resource_ids.h
    COMMENT "Compiling the reference resources for the DLL check"
    VERBATIM)
  add_custom_target(velkar_reference_res ALL DEPENDS ${reference_res})

  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(machine x86-64)
  else()
    set(machine i386)
  endif()
  if(VELKAR_NARROW_HOST_STRINGS)
    set(check_build --version 0x36B02600 --strings narrow
        --host-libraries core.dll,maxutil.dll,ParamBlk2.dll,rtmax.dll,vray2012.dll)
  else()
    set(check_build --version 0x3A982800 --strings wide
        --host-libraries core.dll,maxutil.dll,ParamBlk2.dll,rtmax.dll,vray2013.dll)
  endif()
  set(check_options --machine ${machine} --res ${reference_res} ${check_build}
      --text "Velkar Exposure Control (V-Ray)" --text "Velkar Exposure Control for VRAY")

  set(tool ${PROJECT_SOURCE_DIR}/tools/dllcheck)
  add_test(NAME dll_file_check
    COMMAND ${Python3_EXECUTABLE} ${tool}/check_dll.py $<TARGET_FILE:${VELKAR_MODULE_NAME}> ${check_options})
  add_test(NAME dll_file_check_refuses_damage
    COMMAND ${Python3_EXECUTABLE} ${tool}/check_dll_test.py $<TARGET_FILE:${VELKAR_MODULE_NAME}> ${check_options})
  set_tests_properties(dll_file_check dll_file_check_refuses_damage PROPERTIES LABELS foundation)
endif()
