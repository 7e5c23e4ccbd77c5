# Logger, message bus and the TLX/1.0 protocol (vocabulary, streams, parser, writer).

# The simulated TLX/1.0 peer (sim_tlx) comes from tests/support/SimTlx.cmake.

mervane_add_test(core_protocol_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXProtocolTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXRequestTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXRequestWriterTest.cpp
  LIBS mervane_core sim_tlx)

mervane_add_test(core_logger_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXLoggerTest.cpp
  LIBS mervane_core)

mervane_add_test(core_bus_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXMessageCenterTest.cpp
  LIBS mervane_core)

mervane_add_test(core_streams_test LABEL e2e TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXRequestStreamTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXResponseStreamTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXStreamParserEndToEndTest.cpp
  LIBS mervane_core sim_tlx)
