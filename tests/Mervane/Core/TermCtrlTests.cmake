# Terminal-control sessions, their listener and the control C interface, end to end over
# loopback TCP against the simulated peers (sim_tlx), and the duplicate-id concurrency.

core_ctrl_host_test(core_term_ctrl_test TermCtrlSessionTest.cpp)

# Duplicate ids under concurrency; run in the ASan and the TSan builds.
core_ctrl_host_test(core_term_ctrl_concurrency_test TermCtrlConcurrencyTest.cpp)
