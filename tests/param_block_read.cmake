velkar_add_test(param_block_read_test LABEL foundation SOURCES ${CMAKE_CURRENT_LIST_DIR}/param_block_read_test.cpp)
