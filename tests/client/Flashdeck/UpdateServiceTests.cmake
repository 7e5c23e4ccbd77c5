# Tests of the update file source, the chunk scrambler and the update-data service.
# Included from this directory's CMakeLists.txt.
if(TARGET update_service)
  # A throwaway package key pair for the tests, made once per build directory.
  set(_update_test_key_dir ${CMAKE_CURRENT_BINARY_DIR}/update-test-key)
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-package-key.sh ${_update_test_key_dir}
    RESULT_VARIABLE _update_test_key_result OUTPUT_QUIET)
  if(NOT _update_test_key_result EQUAL 0)
    message(FATAL_ERROR "Cannot make the update tests' key pair")
  endif()
  set(_update_test_key_source ${CMAKE_CURRENT_BINARY_DIR}/UpdateTestPackageKey.cpp)
  flashdeck_embed_package_key(${_update_test_key_source}
    ${_update_test_key_dir}/rsa_public.key testPackagePublicKeyDer)

  set(_ut ${CMAKE_CURRENT_LIST_DIR}/UpdateTermMgr)
  # update_service_test_support<suffix>: the helpers on the update service of one build.
  function(update_service_add_test_support suffix)
    set(name update_service_test_support${suffix})
    add_library(${name} STATIC
      ${_ut}/UpdateTestSupport.cpp
      ${_ut}/TestPackageWriter.cpp
      ${_update_test_key_source}
      ${CMAKE_SOURCE_DIR}/tests/runtime/TestRuntime.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/SimUpdateTerminal.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/SimUpdateTerminalFleet.cpp)
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE UPDATE_TEST_KEY_DIR="${_update_test_key_dir}")
    target_link_libraries(${name} PUBLIC update_service${suffix})
  endfunction()
  update_service_add_test_support("")
  if(TARGET update_service_talk)
    update_service_add_test_support(_talk)
  endif()

  mervane_add_test(update_service_unit_test LABEL unit TALK_TOO
    SOURCES ${_ut}/ChunkScramblerTest.cpp
            ${_ut}/UpdateFileSourceTest.cpp
    LIBS update_service_test_support)

  # The talk twins hand records across threads (coalesced progress): under TSan too.
  mervane_add_test(update_service_udp_test LABEL e2e TALK_TOO TSAN_TALK
    SOURCES ${_ut}/UpdateSessionTest.cpp
    LIBS update_service_test_support)

  # Its terminals log in over TCP to the core's update-terminal listener, then pull.
  set(_support ${CMAKE_SOURCE_DIR}/tests/support)
  mervane_add_test(update_service_download_test LABEL slow TALK_TOO TSAN_TALK
    SOURCES ${_ut}/UpdateDownloadTest.cpp
            ${_support}/SimFlashTerminal.cpp
    LIBS update_service_test_support sim_tlx)
endif()
