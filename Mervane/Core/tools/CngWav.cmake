# The comfort-noise file of the mic-talk switch, written next to the binaries as data/cng.wav
# by a seeded generator (same bytes every build).
add_executable(mervane_cng_gen ${CMAKE_CURRENT_LIST_DIR}/CngWavGen.cpp)
set_target_properties(mervane_cng_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(MERVANE_CNG_WAV ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/data/cng.wav CACHE INTERNAL "The comfort-noise file the build writes")
add_custom_command(OUTPUT ${MERVANE_CNG_WAV}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/data
  COMMAND mervane_cng_gen ${MERVANE_CNG_WAV}
  DEPENDS mervane_cng_gen
  COMMENT "Writing data/cng.wav")
add_custom_target(mervane_cng_wav ALL DEPENDS ${MERVANE_CNG_WAV})
