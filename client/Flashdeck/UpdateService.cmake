# update_service: the update file source with its chunk scrambler and the update-data
# service on UDP (no Qt), and the embedded package public key. Included from this
# directory's CMakeLists.txt; needs the core.
if(NOT TARGET mervane_core)
  return()
endif()

# The public half of the package key pair, as a DER RSAPublicKey (PKCS #1). Without it a
# key pair is made for this build directory by scripts/make-package-key.sh.
set(FLASHDECK_PACKAGE_KEY "" CACHE FILEPATH
    "DER RSAPublicKey (PKCS #1) of the update package key, embedded into Flashdeck")
if(FLASHDECK_PACKAGE_KEY)
  set(_package_key ${FLASHDECK_PACKAGE_KEY})
else()
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-package-key.sh ${CMAKE_BINARY_DIR}/package-key
    RESULT_VARIABLE _key_result OUTPUT_VARIABLE _key_output)
  if(NOT _key_result EQUAL 0)
    message(FATAL_ERROR "Cannot make a package key pair: set FLASHDECK_PACKAGE_KEY")
  endif()
  message(STATUS "FLASHDECK_PACKAGE_KEY not set; this build uses its own key pair.\n${_key_output}")
  set(_package_key ${CMAKE_BINARY_DIR}/package-key/rsa_public.key)
endif()

# Checks that a DER file holds an RSA public key and turns it into a source file.
add_executable(flashdeck_embed_key ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr/EmbedPackageKey.cpp)
target_link_libraries(flashdeck_embed_key PRIVATE OpenSSL::Crypto)

# flashdeck_embed_package_key(<output .cpp> <der file> <function name>)
function(flashdeck_embed_package_key output der function)
  add_custom_command(OUTPUT ${output}
    COMMAND flashdeck_embed_key ${der} ${output} ${function}
    DEPENDS flashdeck_embed_key ${der}
    COMMENT "Embedding and checking the package public key ${der}"
    VERBATIM)
endfunction()

set(_key_source ${CMAKE_CURRENT_BINARY_DIR}/PackagePublicKey.cpp)
flashdeck_embed_package_key(${_key_source} ${_package_key} packagePublicKeyDer)

# flashdeck_add_update_service(<name> <0|1>): the service on the core of Flashdeck (0) or
# of Flashdeck-talk (1).
function(flashdeck_add_update_service name talk)
  set(core mervane_core)
  if(talk)
    set(core mervane_core_talk)
  endif()
  set(_utm ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/UpdateTermMgr)
  add_library(${name} STATIC
    ${_utm}/ChunkScrambler.cpp
    ${_utm}/QXUpdateFileSource.cpp
    ${_utm}/QXUpdateSession.cpp
    ${_utm}/UpdateDataHeader.cpp
    ${_key_source})
  if(talk)
    # One record per terminal on the talk build's slow bus.
    target_sources(${name} PRIVATE ${_utm}/ProgressCoalescer.cpp)
  endif()
  target_include_directories(${name} PUBLIC ${_utm})
  target_link_libraries(${name} PUBLIC ${core} package_codec)
  mervane_set_flavour(${name} ${talk})
endfunction()

flashdeck_add_update_service(update_service 0)
if(TARGET mervane_core_talk)
  flashdeck_add_update_service(update_service_talk 1)
endif()
