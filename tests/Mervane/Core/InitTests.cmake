# Record builder, handle table, terminal-to-session map, heartbeat and core start-up.
mervane_add_test(core_records_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXMsgNotifyTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QXPointerArrayTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXHandleTableTest.cpp
  LIBS mervane_core)

mervane_add_test(core_session_map_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXTerminalSessionMgrTest.cpp
  LIBS mervane_core)

mervane_add_test(core_system_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXSystemInterfaceTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QXMervaneMgrSessionTest.cpp
  LIBS mervane_core)

mervane_add_test(core_startup_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXStartupTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXStartFailureTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core)
