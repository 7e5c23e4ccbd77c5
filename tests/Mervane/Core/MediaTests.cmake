# The media session base and its sinks, the unicast sink table and the XOR parity code, over
# real loopback sockets against simulated media terminals (tests/support/SimMediaTerminal).
include(${CMAKE_SOURCE_DIR}/tests/support/SimMedia.cmake)

set(media_session_test_support
  ${CMAKE_CURRENT_LIST_DIR}/MediaSessionTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionTestSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp)

mervane_add_test(core_media_session_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXSessionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXSessionFanOutTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXSessionUnreachableTest.cpp
          ${media_session_test_support}
  LIBS mervane_core sim_media)

mervane_add_test(core_sink_table_test LABEL e2e TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXSinkTableTest.cpp ${media_session_test_support}
  LIBS mervane_core sim_media)

mervane_add_test(core_fec_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXFecTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
  LIBS mervane_core sim_media)

mervane_add_test(core_media_session_slow_test LABEL slow
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXSessionSlowTest.cpp ${media_session_test_support}
  LIBS mervane_core sim_media)

# Enters a network namespace of its own, so it has a binary of its own.
mervane_add_test(core_media_multicast_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXSessionMulticastTest.cpp ${media_session_test_support}
  LIBS mervane_core sim_media)

mervane_add_test(core_sim_media_decoder_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimMediaDecoderTest.cpp
  LIBS sim_media)
