# Client session base and the update-terminal listener and session, end to end over
# loopback TCP against a simulated terminal (tests/support/SimUpdateTermClient).

if(NOT TARGET sim_update_term_client)
  add_library(sim_update_term_client STATIC
    ${CMAKE_SOURCE_DIR}/tests/support/SimUpdateTermClient.cpp)
  target_include_directories(sim_update_term_client PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(sim_update_term_client PUBLIC sim_tlx)
endif()

set(session_test_support
  ${CMAKE_CURRENT_LIST_DIR}/SessionTestSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp)

mervane_add_test(core_client_session_test LABEL e2e TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXClientSessionTest.cpp ${session_test_support}
  LIBS mervane_core sim_tlx)

mervane_add_test(core_update_term_session_test LABEL e2e TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXUpdateTermSessionTest.cpp ${session_test_support}
  LIBS mervane_core sim_update_term_client)

# Sessions first woken by the timeout checker rather than by their socket.
mervane_add_test(core_session_timeout_test LABEL e2e TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionTimeoutTest.cpp ${session_test_support}
  LIBS mervane_core sim_update_term_client)

mervane_add_test(core_update_term_session_slow_test LABEL slow TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXUpdateTermSessionSlowTest.cpp ${session_test_support}
  LIBS mervane_core sim_update_term_client)
