# The talk build's upper-server link and cascade client, scheduled tasks with their levels
# and flat entries, and its core start-up and shutdown.
mervane_add_test(core_talk_upper_link_test LABEL e2e TALK_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TalkUpperLinkTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionTestSupport.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core sim_tlx)

# The deadlock case is a thread test: it also runs under ThreadSanitizer.
mervane_add_test(core_talk_task_test LABEL e2e TALK_ONLY TSAN_TALK
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TalkTaskTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SessionTestSupport.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core)

mervane_add_test(core_talk_startup_test LABEL e2e TALK_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TalkStartupTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXStartFailureTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core)

mervane_add_test(core_talk_cascade_service_test LABEL e2e TALK_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TalkCascadeServiceTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core sim_tlx)
