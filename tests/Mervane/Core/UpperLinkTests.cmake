# Upper-server links (the cascade client and the record-server link): the pending requests
# as a unit, and the links end to end over loopback against the simulated upper server
# (sim_tlx) with scaled timings, from several host threads, and once with the real timings.

set(upper_link_support
  ${CMAKE_CURRENT_LIST_DIR}/UpperLinkFixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionTestSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp)

mervane_add_test(core_pending_requests_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXPendingRequestsTest.cpp
  LIBS mervane_core)

mervane_add_test(core_upper_link_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpperLinkTest.cpp ${upper_link_support}
  LIBS mervane_core sim_tlx)

mervane_add_test(core_upper_link_thread_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpperLinkThreadTest.cpp ${upper_link_support}
  LIBS mervane_core sim_tlx)

mervane_add_test(core_upper_link_slow_test LABEL slow
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpperLinkSlowTest.cpp ${upper_link_support}
  LIBS mervane_core sim_tlx)

# The chain: the cascade client logged in to the core's own cascade service.
mervane_add_test(core_cascade_chain_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CascadeChainTest.cpp ${upper_link_support}
  LIBS mervane_core sim_tlx)
