# Tests of the control client, scheduler, boot control, ping and IP editor.
# Included from this directory's CMakeLists.txt.
set(_nc ${CMAKE_CURRENT_LIST_DIR})
set(_support ${CMAKE_SOURCE_DIR}/tests/support)

if(TARGET flashdeck_control)
  mervane_add_test(flashdeck_schedule_test LABEL unit TALK_TOO TSAN_TALK
    SOURCES ${_nc}/UpdateTermMgr/ScheduleTest.cpp
    LIBS flashdeck_control)

  mervane_add_test(flashdeck_netcontrol_test LABEL unit
    SOURCES ${_nc}/UpdateTermMgr/NetControlTest.cpp
    LIBS flashdeck_control)

  mervane_add_test(flashdeck_netcontrol_e2e_test LABEL e2e
    SOURCES ${_nc}/UpdateTermMgr/NetControlE2eTest.cpp
            ${_support}/SimControlTerminal.cpp
            ${_support}/SimOlderControlDialect.cpp
    LIBS flashdeck_control)

  mervane_add_test(flashdeck_bootcontrol_test LABEL e2e TALK_TOO
    SOURCES ${_nc}/UpdateTermMgr/BootControlTest.cpp
            ${_support}/SimControlTerminal.cpp
            ${_support}/SimOlderControlDialect.cpp
            ${_support}/SimBootTerminal.cpp
    LIBS flashdeck_control)

  # The talk build's older control dialect.
  mervane_add_test(flashdeck_older_dialect_test LABEL e2e TALK_ONLY
    SOURCES ${_nc}/UpdateTermMgr/OlderDialectTest.cpp
            ${_support}/SimControlTerminal.cpp
            ${_support}/SimOlderControlDialect.cpp
    LIBS flashdeck_control)

  mervane_add_test(flashdeck_ping_test LABEL e2e
    SOURCES ${_nc}/UpdateTermMgr/PingTest.cpp
    LIBS flashdeck_control)
endif()

if(TARGET flashdeck_ipedit)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  mervane_add_test(flashdeck_ipedit_test LABEL unit GUI
    SOURCES ${_nc}/UiMgr/IpEditTest.cpp
    LIBS flashdeck_ipedit Qt6::Test)
endif()
