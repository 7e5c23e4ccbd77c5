# The talk build's media: the session base with its error-correction sink, file, live and
# talkback sessions, the DSP source and the task-interface entries, over loopback against
# the simulated media terminals, whose reader checks the error-correction header.
include(${CMAKE_SOURCE_DIR}/tests/support/SimMedia.cmake)
include(${CMAKE_SOURCE_DIR}/tests/support/SimStream.cmake)

set(talk_media_test_support
  ${CMAKE_CURRENT_LIST_DIR}/LiveSessionTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaSessionTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionTestSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/AudioFixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp)

mervane_add_test(core_talk_session_test LABEL e2e TALK_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TalkSessionTest.cpp ${talk_media_test_support}
  LIBS mervane_core sim_media sim_stream)

mervane_add_test(core_talk_file_session_test LABEL e2e TALK_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TalkFileSessionTest.cpp ${talk_media_test_support}
  LIBS mervane_core sim_media)

mervane_add_test(core_talkback_session_test LABEL e2e TALK_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TalkbackSessionTest.cpp ${talk_media_test_support}
  LIBS mervane_core sim_media sim_stream)

mervane_add_test(core_talk_dsp_source_test LABEL e2e TALK_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TalkDspSourceTest.cpp ${talk_media_test_support}
  LIBS mervane_core sim_media)

# Enters a network namespace of its own, so it has a binary of its own.
mervane_add_test(core_talk_task_interface_test LABEL e2e TALK_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TalkTaskInterfaceTest.cpp ${talk_media_test_support}
  LIBS mervane_core sim_media)

# Shapes loopback inside a network namespace of its own, so it has a binary of its own.
mervane_add_test(core_talk_send_buffer_test LABEL e2e TALK_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TalkSendBufferTest.cpp ${talk_media_test_support}
  LIBS mervane_core sim_media sim_stream)
