# IMA ADPCM codec, WAV reader, file sources, capture ring, wave-in source and capture
# backends. sox is the independent encoder and decoder.
set(media_source_support ${CMAKE_SOURCE_DIR}/tests/support/AudioFixture.cpp)

mervane_add_test(core_ima_adpcm_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImaAdpcmTest.cpp ${media_source_support}
  LIBS mervane_core)

mervane_add_test(core_wave_reader_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CWaveReaderTest.cpp ${media_source_support}
  LIBS mervane_core)

mervane_add_test(core_mp3_source_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXFileSourceTest.cpp
  LIBS mervane_core)

mervane_add_test(core_wav_source_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLXWavSourceTest.cpp ${media_source_support}
  LIBS mervane_core)

mervane_add_test(core_ring_buffer_test LABEL unit TALK_TOO
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QXRingBufferTest.cpp
  LIBS mervane_core)

# Needs no sound hardware: alsa-lib's "null" device and a card that does not exist; a real
# device only when MERVANE_TEST_CAPTURE_DEVICE names one.
mervane_add_test(core_capture_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureTest.cpp ${media_source_support}
  LIBS mervane_core)
