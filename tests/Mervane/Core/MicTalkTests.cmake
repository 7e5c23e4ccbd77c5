# The mic talk of the talk build: the voice-activity switch and its sound pieces with
# synthetic frames.
mervane_add_test(core_vad_test LABEL unit TALK_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VadSoundTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/VadFilterTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/AudioFixture.cpp
  LIBS mervane_core)
if(TARGET core_vad_test AND TARGET mervane_cng_wav)
  add_dependencies(core_vad_test mervane_cng_wav)
  target_compile_definitions(core_vad_test PRIVATE MERVANE_CNG_WAV="${MERVANE_CNG_WAV}")
endif()

# Mic talk end to end over loopback: sox-made inputs, simulated mics and listeners.
include(${CMAKE_SOURCE_DIR}/tests/support/SimMedia.cmake)
set(mic_talk_test_support
  ${CMAKE_CURRENT_LIST_DIR}/MicTalkSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/AudioFixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SimMicTalk.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SoxLevels.cpp
  ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp)

mervane_add_test(core_mic_talk_e2e_test LABEL e2e TALK_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MicTalkEndToEndTest.cpp ${mic_talk_test_support}
  LIBS mervane_core sim_media)

# Both sessions streaming for 10 s, also under ThreadSanitizer.
mervane_add_test(core_mic_talk_thread_test LABEL slow TALK_ONLY TSAN_TALK
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MicTalkThreadTest.cpp ${mic_talk_test_support}
  LIBS mervane_core sim_media)
