# Terminal-control sessions, their listener and the control C interface, end to end over
# loopback TCP against the simulated peers (sim_tlx), and the duplicate-id concurrency.

set(ctrl_test_support
  ${CMAKE_CURRENT_LIST_DIR}/CtrlHostFixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionTestSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp)

mervane_add_test(core_term_ctrl_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TermCtrlSessionTest.cpp ${ctrl_test_support}
  LIBS mervane_core sim_tlx)

# Duplicate ids under concurrency; run in the ASan and the TSan builds.
mervane_add_test(core_term_ctrl_concurrency_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TermCtrlConcurrencyTest.cpp ${ctrl_test_support}
  LIBS mervane_core sim_tlx)
