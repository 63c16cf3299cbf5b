# The frame dump run as a program on scene files the test makes: only a regular file of the
# frame's size is read, anything else is refused with a line before it is read. The dump runs
# under an address-space limit, so that reading a device without end fails at once instead of
# taking the machine's memory (not under a sanitizer, whose start-up reserves more than any limit).
if(TARGET velkar_frame_dump)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    set(memory_limit --memory-limit 2048)
  endif()
  add_test(NAME frame_dump_scene_input
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/framedump/frame_dump_test.py ${memory_limit}
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velkar_frame_dump>)
  set_tests_properties(frame_dump_scene_input PROPERTIES LABELS mapping)
  if(VELKAR_WINDOWS)
    set_tests_properties(frame_dump_scene_input PROPERTIES FIXTURES_REQUIRED velkar_wine ${VELKAR_WINE_SKIP})
  endif()
endif()
