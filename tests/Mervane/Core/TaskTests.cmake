# Task timers, scheduled broadcast tasks, their scheduler and the task levels.
mervane_add_test(core_task_timer_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXTaskNotifyTest.cpp
  LIBS mervane_core)

mervane_add_test(core_task_timer_thread_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXTaskNotifyThreadTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core)

# The calendar cases run in fixed time zones (POSIX rule strings, no tzdata needed), one
# ctest registration per zone.
add_executable(core_task_calendar_test ${CMAKE_CURRENT_LIST_DIR}/QXTaskCalendarTest.cpp)
set_property(GLOBAL APPEND PROPERTY MERVANE_TEST_TARGETS core_task_calendar_test)
target_link_libraries(core_task_calendar_test
  PRIVATE mervane_core GTest::gtest GTest::gmock GTest::gtest_main)
target_include_directories(core_task_calendar_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
gtest_discover_tests(core_task_calendar_test
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  TEST_FILTER "TaskCalendarCet.*"
  PROPERTIES LABELS unit TIMEOUT 120 ENVIRONMENT "TZ=CET-1CEST,M3.5.0,M10.5.0/3")
gtest_discover_tests(core_task_calendar_test
  DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  TEST_FILTER "TaskCalendarAest.*"
  PROPERTIES LABELS unit TIMEOUT 120 ENVIRONMENT "TZ=AEST-10AEDT,M10.1.0,M4.1.0/3")

mervane_add_test(core_task_level_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXTaskLevelTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core)

mervane_add_test(core_task_schedule_test LABEL e2e TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXStartTaskTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core)
