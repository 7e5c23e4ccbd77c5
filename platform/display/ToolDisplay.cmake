# tool_display: how a window tool tells, before Qt starts, that it has no display.
# Included by each tool.
if(NOT TARGET tool_display)
  add_library(tool_display STATIC ${CMAKE_CURRENT_LIST_DIR}/ToolDisplay.cpp)
  target_include_directories(tool_display PUBLIC ${CMAKE_CURRENT_LIST_DIR})
endif()
