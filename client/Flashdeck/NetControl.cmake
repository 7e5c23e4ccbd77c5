# Terminal control client, timer scheduler, boot control and ping (no Qt), and the IP
# address editor (Qt Widgets). Included from this directory's CMakeLists.txt,
# and by tools that reuse these libraries without the update tool.
include_guard(GLOBAL)
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Widgets)

# flashdeck_add_control(<name> <0|1>): the control library of Flashdeck (0) or of
# Flashdeck-talk (1), whose client speaks the older dialect.
function(flashdeck_add_control name talk)
  set(_utm ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/UpdateTermMgr)
  add_library(${name} STATIC
    ${_utm}/RecursiveLock.cpp
    ${_utm}/QXSchedule.cpp
    ${_utm}/QXNetControl.cpp
    ${_utm}/QXUpdateBootControl.cpp
    ${_utm}/TerminalAddress.cpp
    ${_utm}/Ping.cpp)
  target_include_directories(${name} PUBLIC ${_utm})
  target_compile_definitions(${name} PUBLIC MERVANE_TALK_BUILD=${talk})
  target_link_libraries(${name} PUBLIC Threads::Threads)
  mervane_set_flavour(${name} ${talk})
endfunction()

flashdeck_add_control(flashdeck_control 0)
if(NOT MERVANE_WITHOUT_TALK)
  flashdeck_add_control(flashdeck_control_talk 1)
endif()

add_library(flashdeck_ipedit STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UiMgr/QXIpField.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UiMgr/QXIpField.h
  ${CMAKE_CURRENT_LIST_DIR}/UiMgr/QXIPLineEdit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UiMgr/QXIPLineEdit.h)
set_target_properties(flashdeck_ipedit PROPERTIES AUTOMOC ON)
target_include_directories(flashdeck_ipedit PUBLIC ${CMAKE_CURRENT_LIST_DIR}/UiMgr)
target_link_libraries(flashdeck_ipedit PUBLIC Qt6::Widgets)
