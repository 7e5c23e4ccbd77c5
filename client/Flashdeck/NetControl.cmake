# Terminal control client, timer scheduler, boot control and ping (no Qt), and the IP
# address editor (Qt Widgets). Included from this directory's CMakeLists.txt,
# and by tools that reuse these libraries without the update tool.
include_guard(GLOBAL)
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(flashdeck_control STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr/RecursiveLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr/QXSchedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr/QXNetControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr/QXUpdateBootControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr/TerminalAddress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr/Ping.cpp)
target_include_directories(flashdeck_control PUBLIC ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr)
target_link_libraries(flashdeck_control PUBLIC Threads::Threads)

add_library(flashdeck_ipedit STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UiMgr/QXIpField.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UiMgr/QXIpField.h
  ${CMAKE_CURRENT_LIST_DIR}/UiMgr/QXIPLineEdit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UiMgr/QXIPLineEdit.h)
set_target_properties(flashdeck_ipedit PROPERTIES AUTOMOC ON)
target_include_directories(flashdeck_ipedit PUBLIC ${CMAKE_CURRENT_LIST_DIR}/UiMgr)
target_link_libraries(flashdeck_ipedit PUBLIC Qt6::Widgets)
