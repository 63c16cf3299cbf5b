# Film curve library: the record, its samplers and the built-in curve set.
#
# This file is also run as a script (cmake -P) by the test that regenerates the curve table:
# then it reruns the generator into the build tree and compares the result byte for byte with
# the committed filmcurves/film_curve_table.cpp, or reports a skip when the level data is absent.
if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT EXISTS "${LEVELS}")
    message("film level data not found at ${LEVELS}; nothing to compare")
    # CTest reads the skip from this line (SKIP_REGULAR_EXPRESSION) as cmake -P cannot choose its
    # exit code.
    message("SKIPPED: no film level data")
    return()
  endif()
  execute_process(COMMAND "${PYTHON}" "${GENERATOR}" "${LEVELS}" "${OUTPUT}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gen_film_table.py failed (${rc})")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${COMMITTED}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OUTPUT} differs from the committed ${COMMITTED}: rerun tools/gen_film_table.py")
  endif()
  return()
endif()

velkar_add_test(film_curve_test LABEL filmcurves SOURCES ${CMAKE_CURRENT_LIST_DIR}/film_curve_test.cpp)
velkar_add_test(film_names_test LABEL filmcurves SOURCES ${CMAKE_CURRENT_LIST_DIR}/film_names_test.cpp)

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME film_table_generated
    COMMAND ${CMAKE_COMMAND}
      -DPYTHON=${Python3_EXECUTABLE}
      -DGENERATOR=${PROJECT_SOURCE_DIR}/tools/gen_film_table.py
      -DLEVELS=${PROJECT_SOURCE_DIR}/../shared/data/film-response/film-levels.tsv
      -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/film_curve_table.cpp
      -DCOMMITTED=${PROJECT_SOURCE_DIR}/filmcurves/film_curve_table.cpp
      -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(film_table_generated PROPERTIES
    LABELS filmcurves
    SKIP_REGULAR_EXPRESSION "SKIPPED: no film level data")
endif()

if(VELKAR_WINDOWS)
  set(allocator_route ${CMAKE_CURRENT_LIST_DIR}/runtime_allocator_win32.cpp)
endif()
velkar_add_test(film_curve_set_test LABEL filmcurves SOURCES ${CMAKE_CURRENT_LIST_DIR}/film_curve_set_test.cpp
                ${allocator_route})
