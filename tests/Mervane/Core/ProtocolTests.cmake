# Logger, message bus and the TLX/1.0 protocol (vocabulary, streams, parser, writer).

# The simulated TLX/1.0 peer: its own reader and writer, apart from the product's.
if(NOT TARGET sim_tlx)
  add_library(sim_tlx STATIC
    ${CMAKE_SOURCE_DIR}/tests/support/SimTlxMessage.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/SimTlxPeer.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/SimTlxReader.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/SimTlxWriter.cpp)
  target_include_directories(sim_tlx PUBLIC ${CMAKE_SOURCE_DIR}/tests)
endif()

mervane_add_test(core_protocol_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXProtocolTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXRequestTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXRequestWriterTest.cpp
  LIBS mervane_core sim_tlx)

mervane_add_test(core_logger_test LABEL unit TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXLoggerTest.cpp
  LIBS mervane_core)

mervane_add_test(core_bus_test LABEL unit TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXMessageCenterTest.cpp
  LIBS mervane_core)

mervane_add_test(core_streams_test LABEL e2e TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXRequestStreamTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXResponseStreamTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TLXStreamParserEndToEndTest.cpp
  LIBS mervane_core sim_tlx)
