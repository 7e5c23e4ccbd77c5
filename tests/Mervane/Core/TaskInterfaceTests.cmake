# The local-mic session with its capture task, and the task-interface entries driven as a
# host drives them, over loopback sockets against simulated media terminals.
include(${CMAKE_SOURCE_DIR}/tests/support/SimMedia.cmake)

set(task_interface_test_support
  ${CMAKE_CURRENT_LIST_DIR}/TaskInterfaceTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaSessionTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionTestSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/AudioFixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp)

mervane_add_test(core_local_mic_session_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXLocalMicSessionTest.cpp ${task_interface_test_support}
  LIBS mervane_core sim_media)

mervane_add_test(core_task_interface_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXTaskInterfaceTest.cpp ${task_interface_test_support}
  LIBS mervane_core sim_media)

# Enters a network namespace of its own (multicast, fixed ports), so it has a binary of its own.
mervane_add_test(core_task_interface_namespace_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXTaskInterfaceNamespaceTest.cpp ${task_interface_test_support}
  LIBS mervane_core sim_media)
