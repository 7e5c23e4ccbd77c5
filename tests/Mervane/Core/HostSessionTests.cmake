# Sessions the host answers by handle (manager, broadcast interface, cascade service) and the
# record client, end to end over loopback TCP against the simulated peers (sim_tlx).

set(host_session_test_support
  ${CMAKE_CURRENT_LIST_DIR}/CtrlHostFixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionTestSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp)

mervane_add_test(core_cascade_service_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CascadeServiceTest.cpp ${host_session_test_support}
  LIBS mervane_core sim_tlx)

mervane_add_test(core_manager_session_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ManagerSessionTest.cpp ${host_session_test_support}
  LIBS mervane_core sim_tlx)

mervane_add_test(core_broadcast_interface_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BroadcastInterfaceTest.cpp ${host_session_test_support}
  LIBS mervane_core sim_tlx)

mervane_add_test(core_record_client_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordClientSessionTest.cpp ${host_session_test_support}
  LIBS mervane_core sim_tlx)

# Logins for one record-client id at the same moment; run in the ASan and the TSan builds.
mervane_add_test(core_record_client_concurrency_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordClientConcurrencyTest.cpp ${host_session_test_support}
  LIBS mervane_core sim_tlx)
