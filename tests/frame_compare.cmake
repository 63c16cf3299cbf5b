# The frame mapped by the Windows DLL under Wine against the same frame mapped by the Linux build
# of the same width: build/x64's velkar_frame_dump for win64, build/x86's (run as the x86 build
# runs its programs) for win32. The comparison runs the Linux side first (scripts/test builds x64
# and x86 before the Windows presets); without it the comparison fails and says so, as a full run
# must never pass without having compared.
#
# win64 against x64: equal bits except where the film step applies (one unit in the last place
# there at most, from the two C libraries' powf). win32 against x86: the two 32-bit C libraries'
# powf, evaluated through the x87's wider registers, part by more than one unit in the last place
# (two at most on the test scene), so every value must lie within the relative tolerance that
# the 32-bit tests allow (EXPECT_FLOAT_BITS) instead.
if(VELKAR_WINDOWS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  if(VELKAR_64BIT)
    set(reference x64)
    set(windows_name win64)
    set(reference_runner "")
    set(tolerance "")
  else()
    set(reference x86)
    set(windows_name win32)
    set(reference_runner --linux-runner ${PROJECT_SOURCE_DIR}/scripts/run-x86)
    set(tolerance --relative-tolerance 4e-7)
  endif()
  string(TOUPPER ${reference} upper)
  set(VELKAR_${upper}_FRAME_DUMP "${PROJECT_SOURCE_DIR}/build/${reference}/tools/framedump/velkar_frame_dump"
      CACHE FILEPATH "velkar_frame_dump of the ${reference} Linux build, the reference of the frame comparison")
  add_test(NAME frames_${reference}_match_${windows_name}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/framedump/compare_frames.py
            ${tolerance} --run ${CMAKE_CURRENT_BINARY_DIR}/frames ${reference_runner} ${VELKAR_${upper}_FRAME_DUMP}
            ${VELKAR_WINE} $<TARGET_FILE:velkar_frame_dump>)
  set_tests_properties(frames_${reference}_match_${windows_name} PROPERTIES
    LABELS mapping FIXTURES_REQUIRED velkar_wine ${VELKAR_WINE_SKIP})
endif()

# The comparison itself, on small frames: it refuses what either rule refuses, fails without the
# Linux side and passes a skip on rather than a pass. No Wine: it runs wherever the DLL is built.
if(VELKAR_WINDOWS)
  add_test(NAME frame_comparison_refuses_differences
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/framedump/compare_frames_test.py)
  set_tests_properties(frame_comparison_refuses_differences PROPERTIES LABELS mapping)
endif()
