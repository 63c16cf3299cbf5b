# The compiled dialog and string table, read back from the module, and the resource reader.
velkar_add_test(resources_test LABEL foundation SOURCES resources_test.cpp)
target_compile_definitions(resources_test PRIVATE
  VELKAR_RESOURCE_FILE="$<TARGET_PROPERTY:velkar_resources,VELKAR_RES_FILE>")
