# The talk build's bus and start-up: thread tests, so they run under ThreadSanitizer too.
mervane_add_test(core_talk_bus_test LABEL unit TALK_ONLY TSAN_TALK
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TalkBusTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core)

# The talk program's allocation operators: the only test binary that links them.
mervane_add_test(core_talk_allocation_test LABEL unit TALK_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TalkAllocationDeathTest.cpp
  LIBS mervane_core talk_alloc_operators)

# The record builder against the talk bus (the Flashdeck twin is in core_records_test).
mervane_add_test(core_talk_records_test LABEL unit TALK_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXMsgNotifyTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core)
