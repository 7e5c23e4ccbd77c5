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
