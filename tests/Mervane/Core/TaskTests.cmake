# Task timers, scheduled broadcast tasks, their scheduler and the task levels.
mervane_add_test(core_task_timer_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXTaskNotifyTest.cpp
  LIBS mervane_core)

mervane_add_test(core_task_timer_thread_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXTaskNotifyThreadTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core)

# The calendar cases run in fixed time zones (POSIX rule strings, no tzdata needed), one
# ctest registration per zone; once per build (the talk binary's tests are prefixed "talk.";
# one label only: a list would break the discovered tests' property pairs). TALK marks the
# talk build's binary.
function(core_task_calendar_test target core prefix labels)
  add_executable(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QXTaskCalendarTest.cpp)
  set_property(GLOBAL APPEND PROPERTY MERVANE_TEST_TARGETS ${target})
  target_link_libraries(${target} PRIVATE ${core} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  mervane_add_assert_hook(${target} ${ARGN})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${prefix}"
    TEST_FILTER "TaskCalendarCet.*"
    PROPERTIES LABELS "${labels}" TIMEOUT 120 ENVIRONMENT "TZ=CET-1CEST,M3.5.0,M10.5.0/3")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${prefix}"
    TEST_FILTER "TaskCalendarAest.*"
    PROPERTIES LABELS "${labels}" TIMEOUT 120 ENVIRONMENT "TZ=AEST-10AEDT,M10.1.0,M4.1.0/3")
endfunction()

core_task_calendar_test(core_task_calendar_test mervane_core "" unit)
if(TARGET mervane_core_talk AND NOT MERVANE_SANITIZE STREQUAL "thread")
  core_task_calendar_test(core_task_calendar_test_talk mervane_core_talk "talk." unit TALK)
endif()

mervane_add_test(core_task_level_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXTaskLevelTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core)

mervane_add_test(core_task_schedule_test LABEL e2e TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXStartTaskTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QXTerminalSetRaceTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core)
