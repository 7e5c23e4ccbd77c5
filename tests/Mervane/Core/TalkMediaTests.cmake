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
