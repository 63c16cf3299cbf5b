velkar_add_test(color_mapping_test LABEL mapping SOURCES ${CMAKE_CURRENT_LIST_DIR}/color_mapping_test.cpp)
