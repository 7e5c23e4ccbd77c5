# Tests of the update tool's terminal manager, windows and process entry.
# Included from this directory's CMakeLists.txt.
if(NOT TARGET flashdeck_ui OR NOT TARGET update_service_test_support)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)

set(_app_tests ${CMAKE_CURRENT_LIST_DIR})
set(_support ${CMAKE_SOURCE_DIR}/tests/support)

# The simulated terminals of the update tool's end-to-end tests, for each build.
foreach(_suffix IN ITEMS "" _talk)
  if(NOT TARGET update_service_test_support${_suffix})
    continue()
  endif()
  add_library(flashdeck_sim_terminals${_suffix} STATIC
    ${_support}/SimFlashTerminal.cpp
    ${_support}/SimControlTerminal.cpp
    ${_support}/SimOlderControlDialect.cpp
    ${_support}/SimBootTerminal.cpp)
  target_include_directories(flashdeck_sim_terminals${_suffix} PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(flashdeck_sim_terminals${_suffix} PUBLIC
    update_service_test_support${_suffix} sim_tlx)
endforeach()

mervane_add_test(flashdeck_window_e2e_test LABEL e2e GUI
  SOURCES ${_app_tests}/UiMgr/FlashdeckWindowE2eTest.cpp
  LIBS flashdeck_ui flashdeck_sim_terminals Qt6::Test)

# The talk build's window, in a network namespace of its own (fixed boot port 3601).
mervane_add_test(flashdeck_talk_window_test LABEL e2e GUI TALK_ONLY
  SOURCES ${_app_tests}/UiMgr/TalkWindowTest.cpp
  LIBS flashdeck_ui flashdeck_sim_terminals Qt6::Test)

# Running out of memory inside Qt on the talk program's GUI thread. An allocator shim
# replaces malloc for the whole binary, so these tests keep a binary of their own.
if(TARGET talk_alloc_operators)
  mervane_add_test(flashdeck_talk_oom_test LABEL unit GUI TALK_ONLY
    SOURCES ${_app_tests}/UiMgr/TalkOutOfMemoryTest.cpp
    LIBS flashdeck_ui update_service_test_support talk_alloc_operators)
endif()

mervane_add_test(flashdeck_ping_window_test LABEL e2e GUI
  SOURCES ${_app_tests}/UiMgr/PingWindowTest.cpp
  LIBS flashdeck_ui update_service_test_support Qt6::Test)

mervane_add_test(flashdeck_shutdown_test LABEL unit
  SOURCES ${_app_tests}/ShutdownTest.cpp
  LIBS update_service_test_support)

mervane_add_test(flashdeck_termmgr_test LABEL unit TALK_TOO
  SOURCES ${_app_tests}/UpdateTermMgr/TermMgrTest.cpp
  LIBS flashdeck_termmgr update_service_test_support)

mervane_add_test(flashdeck_widgets_test LABEL unit GUI
  SOURCES ${_app_tests}/UiMgr/FlashdeckWidgetsTest.cpp
  LIBS flashdeck_ui update_service_test_support Qt6::Test)

mervane_add_test(flashdeck_password_test LABEL unit GUI TALK_TOO
  SOURCES ${_app_tests}/UiMgr/PasswordTest.cpp
  LIBS flashdeck_ui tool_translation Qt6::Test)

# Runs of the real binary.
add_library(flashdeck_process_support STATIC ${_app_tests}/FlashdeckProcess.cpp)
target_include_directories(flashdeck_process_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(flashdeck_process_support
  PRIVATE FLASHDECK_BINARY="$<TARGET_FILE:flashdeck>")
add_dependencies(flashdeck_process_support flashdeck)

# Runs of the real flashdeck-talk binary.
if(TARGET flashdeck-talk)
  add_library(flashdeck_process_support_talk STATIC ${_app_tests}/FlashdeckProcess.cpp)
  target_include_directories(flashdeck_process_support_talk PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(flashdeck_process_support_talk
    PRIVATE FLASHDECK_BINARY="$<TARGET_FILE:flashdeck-talk>")
  add_dependencies(flashdeck_process_support_talk flashdeck-talk)
endif()

mervane_add_test(flashdeck_process_test LABEL e2e GUI TALK_TOO
  SOURCES ${_app_tests}/FlashdeckProcessTest.cpp
  LIBS flashdeck_process_support flashdeck_ui)

# The package key pair the binary was built with; its private half writes the package.
if(FLASHDECK_PACKAGE_KEY)
  get_filename_component(_key_dir ${FLASHDECK_PACKAGE_KEY} DIRECTORY)
else()
  set(_key_dir ${CMAKE_BINARY_DIR}/package-key)
endif()
mervane_add_test(flashdeck_netns_e2e_test LABEL e2e GUI
  SOURCES ${_app_tests}/FlashdeckNamespaceE2eTest.cpp ${_app_tests}/StopSignalE2eTest.cpp
  LIBS flashdeck_process_support flashdeck_sim_terminals flashdeck_ui)
if(TARGET flashdeck_netns_e2e_test)
  target_compile_definitions(flashdeck_netns_e2e_test
    PRIVATE FLASHDECK_PRIVATE_KEY="${_key_dir}/rsa_private.key")
endif()

# flashdeck-talk lists terminals of every type and updates each of them.
mervane_add_test(flashdeck_talk_netns_e2e_test LABEL e2e GUI TALK_ONLY
  SOURCES ${_app_tests}/TalkNamespaceE2eTest.cpp ${_app_tests}/TalkFinishFleet.cpp
          ${_app_tests}/StopSignalE2eTest.cpp
  LIBS flashdeck_process_support flashdeck_sim_terminals flashdeck_ui)
if(TARGET flashdeck_talk_netns_e2e_test)
  target_compile_definitions(flashdeck_talk_netns_e2e_test
    PRIVATE FLASHDECK_PRIVATE_KEY="${_key_dir}/rsa_private.key")
endif()
