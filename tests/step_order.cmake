velkar_add_test(step_order_test LABEL exposure SOURCES step_order_test.cpp)
