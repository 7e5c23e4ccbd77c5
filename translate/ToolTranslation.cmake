# tool_translation: how every tool finds and installs its Chinese texts. Included by each
# tool that loads them.
if(NOT TARGET tool_translation)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  add_library(tool_translation STATIC ${CMAKE_CURRENT_LIST_DIR}/ToolTranslation.cpp)
  target_include_directories(tool_translation PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(tool_translation PUBLIC Qt6::Core)
endif()
