# The frame mapped by the Windows DLL under Wine against the same frame mapped by the x64 Linux
# module: equal bits except where the film step applies (one unit in the last place there at
# most, from the two C libraries' powf). The x64 side is build/x64's velkar_frame_dump, which the
# comparison runs first (scripts/test builds x64 before win64); without it the comparison fails
# and says so, as a full run must never pass without having compared.
if(VELKAR_WINDOWS AND VELKAR_PROGRAMS_RUN)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(VELKAR_X64_FRAME_DUMP "${PROJECT_SOURCE_DIR}/build/x64/tools/framedump/velkar_frame_dump"
      CACHE FILEPATH "velkar_frame_dump of the x64 Linux build, the reference of the frame comparison")
  add_test(NAME frames_x64_match_win64
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/framedump/compare_frames.py
            --run ${CMAKE_CURRENT_BINARY_DIR}/frames ${VELKAR_X64_FRAME_DUMP}
            ${VELKAR_WINE} $<TARGET_FILE:velkar_frame_dump>)
  set_tests_properties(frames_x64_match_win64 PROPERTIES LABELS mapping FIXTURES_REQUIRED velkar_wine)
endif()
