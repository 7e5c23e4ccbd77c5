# File sessions (playlist, unicast, capture) and the memory file session, end to end over
# loopback against simulated media terminals; sox decodes independently.
include(${CMAKE_SOURCE_DIR}/tests/support/SimMedia.cmake)

set(file_session_test_support
  ${CMAKE_CURRENT_LIST_DIR}/MediaSessionTestSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/AudioFixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp)

mervane_add_test(core_pacer_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXPacerTest.cpp
  LIBS mervane_core)

mervane_add_test(core_file_session_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXFileSessionTest.cpp ${file_session_test_support}
  LIBS mervane_core sim_media)

mervane_add_test(core_playlist_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXPlaylistTest.cpp ${file_session_test_support}
  LIBS mervane_core sim_media)

mervane_add_test(core_memory_file_session_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXMemoryFileSessionTest.cpp ${file_session_test_support}
  LIBS mervane_core sim_media)

# The diagnostic send file is created once per process: a binary of its own.
mervane_add_test(core_send_test_file_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXSendTestFileTest.cpp ${file_session_test_support}
  LIBS mervane_core sim_media)

# Enters a network namespace of its own, so it has a binary of its own.
mervane_add_test(core_file_session_multicast_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXFileSessionMulticastTest.cpp ${file_session_test_support}
  LIBS mervane_core sim_media)
