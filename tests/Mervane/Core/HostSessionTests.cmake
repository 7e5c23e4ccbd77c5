# Sessions the host answers by handle (manager, broadcast interface, cascade service) and the
# record client, end to end over loopback TCP against the simulated peers (sim_tlx).

core_ctrl_host_test(core_cascade_service_test CascadeServiceTest.cpp)
core_ctrl_host_test(core_manager_session_test ManagerSessionTest.cpp)
core_ctrl_host_test(core_broadcast_interface_test BroadcastInterfaceTest.cpp)
# The record client: both builds.
mervane_add_test(core_record_client_test LABEL e2e TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordClientSessionTest.cpp ${ctrl_host_test_support}
  LIBS mervane_core sim_tlx)

# Logins for one record-client id at the same moment; run in the ASan and the TSan builds.
mervane_add_test(core_record_client_concurrency_test LABEL e2e TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordClientConcurrencyTest.cpp ${ctrl_host_test_support}
  LIBS mervane_core sim_tlx)
