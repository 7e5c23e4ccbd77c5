# The flat entries as hosts written in C use them: no tlx_ entry of either core library has
# a C++ (mangled) name, and a C program that includes every flat-entry header starts and
# stops the core, a listener and a media session.

add_test(NAME FlatC.CoreEntriesHaveCNames
  COMMAND ${CMAKE_COMMAND} "-DLIBRARIES=$<TARGET_FILE:mervane_core>$<$<NOT:$<BOOL:${MERVANE_WITHOUT_TALK}>>:;$<TARGET_FILE:mervane_core_talk>>"
          -P ${CMAKE_CURRENT_LIST_DIR}/CheckFlatSymbols.cmake)
set_tests_properties(FlatC.CoreEntriesHaveCNames PROPERTIES LABELS unit)

# core_flat_c_host(<target> <core library> <test name> <labels>)
function(core_flat_c_host target core name labels)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/FlatCHost.c)
  # Built with the other test binaries, also where only those are built (ThreadSanitizer).
  set_property(GLOBAL APPEND PROPERTY MERVANE_TEST_TARGETS ${target})
  # Plain C11 with the POSIX declarations (gnu11), warnings as errors, so that a header that
  # only C++ accepts fails the build.
  set_target_properties(${target} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
  target_compile_options(${target} PRIVATE -Werror)
  target_link_libraries(${target} PRIVATE ${core})
  add_test(NAME ${name} COMMAND ${target})
  # A C host has no GoogleTest to fail: the runtime writes a failed check's text on standard
  # error, and that text fails the run.
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 120
    FAIL_REGULAR_EXPRESSION "_AssertV?: ")
endfunction()

core_flat_c_host(core_flat_c_host mervane_core FlatC.HostStartsAndStopsTheCore e2e)
if(NOT MERVANE_WITHOUT_TALK)
  core_flat_c_host(core_flat_c_host_talk mervane_core_talk
    talk.FlatC.HostStartsAndStopsTheCore "e2e;talk")
endif()
