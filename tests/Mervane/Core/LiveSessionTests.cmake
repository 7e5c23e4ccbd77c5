# Live, sub-live, record-live, NAT-client and multi-source sessions over real loopback
# sockets, against the simulated stream peer and media terminals.
include(${CMAKE_SOURCE_DIR}/tests/support/SimMedia.cmake)
include(${CMAKE_SOURCE_DIR}/tests/support/SimStream.cmake)

set(live_session_test_support
  ${CMAKE_CURRENT_LIST_DIR}/LiveSessionTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaSessionTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionTestSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/AudioFixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp)

mervane_add_test(core_live_session_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LiveSessionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LiveCreationFailureTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/LoopbackPeer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SubLiveSessionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecordLiveSessionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/NatClientSessionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MultiSourceSessionTest.cpp
          ${live_session_test_support}
  LIBS mervane_core sim_media sim_stream)

mervane_add_test(core_live_lock_order_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LiveLockOrderTest.cpp ${live_session_test_support}
  LIBS mervane_core sim_media sim_stream)

mervane_add_test(core_live_session_slow_test LABEL slow
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LiveSessionSlowTest.cpp ${live_session_test_support}
  LIBS mervane_core sim_media sim_stream)
