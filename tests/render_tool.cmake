# The render tool, run as a program on images the test writes (64-bit build only, as is the tool).
if(VELKAR_RENDER_TOOL)
  velkar_add_test(render_tool_test LABEL mapping SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_tool_test.cpp
                  LIBS velkar_render_io)
  add_dependencies(render_tool_test velkar_render)
  target_compile_definitions(render_tool_test PRIVATE VELKAR_RENDER_TOOL="$<TARGET_FILE:velkar_render>")
endif()
