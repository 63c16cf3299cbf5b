# The plug-in DLL checked as a file on the build machine: what the host reads before it runs any
# of the module's code. It needs no Wine, so it runs on a machine where the win32 build's programs
# cannot.
if(VELKAR_WINDOWS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)

  # The resource file this build compiled from the script, as the Linux builds compile it; the
  # DLL's .rsrc must hold its resources byte for byte.
  get_target_property(reference_res velkar_resources VELKAR_RES_FILE)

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

# The Linux module's dynamic symbols, read from the file likewise: the DLL's export table and
# what the stand-in loader finds by name, nothing else.
if(NOT VELKAR_WINDOWS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(tool ${PROJECT_SOURCE_DIR}/tools/dllcheck)
  add_test(NAME module_exports
    COMMAND ${Python3_EXECUTABLE} ${tool}/check_so.py $<TARGET_FILE:${VELKAR_MODULE_NAME}>)
  add_test(NAME module_exports_refuses_damage
    COMMAND ${Python3_EXECUTABLE} ${tool}/check_so_test.py $<TARGET_FILE:${VELKAR_MODULE_NAME}>)
  set_tests_properties(module_exports module_exports_refuses_damage PROPERTIES LABELS foundation)
endif()
