# The test scene mapped by the Windows DLL under Wine against the same scene mapped by the x64
# Linux module: equal bits except where the film step applies (one unit in the last place there
# at most, from the two C libraries' powf). The x64 side is build/x64's velkar_frame_dump, run by
# the comparison; scripts/test builds x64 before win64. Without it the comparison fails and says
# so: a full run must never pass without having compared.
if(WIN32 AND VELKAR_64BIT)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(VELKAR_X64_FRAME_DUMP "${PROJECT_SOURCE_DIR}/build/x64/tools/framedump/velkar_frame_dump"
      CACHE FILEPATH "velkar_frame_dump of the x64 Linux build, the reference of the frame comparison")

  set(frames ${CMAKE_CURRENT_BINARY_DIR}/frames)
  file(MAKE_DIRECTORY ${frames}/win64)
  add_test(NAME frame_dump_win64 COMMAND velkar_frame_dump ${frames}/win64)
  add_test(NAME frames_x64_match_win64
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/framedump/compare_frames.py
            --run ${VELKAR_X64_FRAME_DUMP} ${frames}/x64 ${frames}/win64)
  set_tests_properties(frame_dump_win64 PROPERTIES LABELS mapping FIXTURES_SETUP win64_frames)
  set_tests_properties(frames_x64_match_win64 PROPERTIES LABELS mapping FIXTURES_REQUIRED win64_frames)
endif()
