# The listener stop entries in every order of calls, each order in a child process of its
# own: both builds, and under ThreadSanitizer too.
mervane_add_test(core_listener_stop_test LABEL e2e TALK_TOO TSAN_TALK
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListenerStopTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core sim_tlx)
