# Sessions the host answers by handle (manager, broadcast interface, cascade service) and the
# record client, end to end over loopback TCP against the simulated peers (sim_tlx).

core_ctrl_host_test(core_cascade_service_test CascadeServiceTest.cpp)
core_ctrl_host_test(core_manager_session_test ManagerSessionTest.cpp)
core_ctrl_host_test(core_broadcast_interface_test BroadcastInterfaceTest.cpp)
core_ctrl_host_test(core_record_client_test RecordClientSessionTest.cpp)

# Logins for one record-client id at the same moment; run in the ASan and the TSan builds.
core_ctrl_host_test(core_record_client_concurrency_test RecordClientConcurrencyTest.cpp)
