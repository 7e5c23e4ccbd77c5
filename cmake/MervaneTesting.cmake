# mervane_add_test(<target> LABEL unit|e2e|slow [GUI] [TALK_TOO|TALK_ONLY] [TSAN_TALK]
#                  SOURCES ... [LIBS ...])
#
# Builds one GoogleTest binary and registers each of its tests with ctest under LABEL.
# GUI marks tests that drive Qt widgets or a tool's window; the ThreadSanitizer build skips
# them, since Qt's own locking is invisible to it and gives false reports. Every other test
# runs in that build too.
#
# The two builds: a test of both builds says TALK_TOO and gets a second binary,
# `<target>_talk`, linked against the talk twin (`<lib>_talk`) of each library that has
# one; the sources pick the build's expectations from MERVANE_TALK_BUILD. TALK_ONLY builds
# `<target>` against the talk twins alone. Talk binaries are left out of the
# ThreadSanitizer build unless TSAN_TALK says they hold thread tests.
#
# Every binary fails the running test on a failed runtime check (mervane_add_assert_hook).
include(GoogleTest)
find_package(GTest REQUIRED)

function(mervane_add_test target)
  cmake_parse_arguments(T "GUI;TALK_TOO;TALK_ONLY;TSAN_TALK" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL MATCHES "^(unit|e2e|slow)$")
    message(FATAL_ERROR "${target}: LABEL must be unit, e2e or slow")
  endif()
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${target}: unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(T_TALK_TOO AND T_TALK_ONLY)
    message(FATAL_ERROR "${target}: TALK_TOO and TALK_ONLY exclude each other")
  endif()
  if(MERVANE_SANITIZE STREQUAL "thread" AND T_GUI)
    return()
  endif()
  set(talk_skipped FALSE)
  if(MERVANE_SANITIZE STREQUAL "thread" AND NOT T_TSAN_TALK)
    set(talk_skipped TRUE)
  endif()
  set(common LABEL ${T_LABEL} SOURCES ${T_SOURCES})
  mervane_talk_libs(talk_libs ${T_LIBS})
  if(T_TALK_ONLY)
    if(NOT talk_skipped)
      mervane_add_test_binary(${target} ${common} LIBS ${talk_libs} TALK)
    endif()
    return()
  endif()
  mervane_add_test_binary(${target} ${common} LIBS ${T_LIBS})
  if(T_TALK_TOO AND NOT talk_skipped)
    mervane_add_test_binary(${target}_talk ${common} LIBS ${talk_libs} TALK)
  endif()
endfunction()

# mervane_use_test_pch(<target>): compiles <target> with GoogleTest's header precompiled
# once per build. Parsing gtest.h is a large part of each test file's compile. GCC takes a
# precompiled header only with the flags it was made with: the header defines no flavour
# (both builds' tests share it) and every user compiles position-independent, as Qt's
# targets require. Left out under a compiler launcher: ccache does not cache a compile that
# reads a precompiled header, and it does the header work itself.
function(mervane_use_test_pch target)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    return()
  endif()
  set(donor mervane_test_pch)
  if(NOT TARGET ${donor})
    set(source ${CMAKE_BINARY_DIR}/mervane_test_pch.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "// Only carries the precompiled GoogleTest header.\n")
    endif()
    add_library(${donor} OBJECT ${source})
    target_link_libraries(${donor} PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(${donor} PRIVATE $<$<CONFIG:Debug>:-O0> -fPIC)
    target_precompile_headers(${donor} PRIVATE <gtest/gtest.h>)
  endif()
  target_compile_options(${target} PRIVATE -fPIC)
  target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()

# mervane_add_assert_hook(<target> [TALK]): installs the check hook in a GoogleTest binary
# of the Flashdeck or (TALK) the talk build: a failed OS_ASSERT fails the running test unless
# the test captures it (tests/runtime/AssertCapture.h). Every test binary gets it, whether
# or not it uses the runtime; linking the runtime adds only its check reporting to a binary
# that has no other use for it. The hook is compiled once per build. Where the runtime is
# not built there are no checks to catch.
function(mervane_add_assert_hook target)
  cmake_parse_arguments(H "TALK" "" "" ${ARGN})
  set(runtime runtime)
  if(H_TALK)
    set(runtime runtime_talk)
  endif()
  if(NOT TARGET ${runtime})
    return()
  endif()
  set(hook mervane_test_assert_hook_${runtime})
  if(NOT TARGET ${hook})
    add_library(${hook} OBJECT ${CMAKE_SOURCE_DIR}/tests/runtime/AssertCapture.cpp)
    target_link_libraries(${hook} PRIVATE ${runtime} GTest::gtest)
    target_include_directories(${hook} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_options(${hook} PRIVATE $<$<CONFIG:Debug>:-O0>)
    mervane_use_test_pch(${hook})
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${hook}>)
  target_link_libraries(${target} PRIVATE ${runtime})
endfunction()

# One test binary of mervane_add_test; TALK adds the ctest label "talk".
function(mervane_add_test_binary target)
  cmake_parse_arguments(T "TALK" "LABEL" "SOURCES;LIBS" ${ARGN})
  # The sources are placed once every test is declared (mervane_place_test_sources).
  add_executable(${target})
  set_property(GLOBAL APPEND PROPERTY MERVANE_TEST_TARGETS ${target})
  set(flavour flashdeck)
  if(T_TALK)
    set(flavour talk)
  endif()
  set(sources)
  foreach(source IN LISTS T_SOURCES)
    get_filename_component(source "${source}" ABSOLUTE)
    list(APPEND sources "${source}")
  endforeach()
  set_target_properties(${target} PROPERTIES
    MERVANE_TEST_SOURCES "${sources}" MERVANE_TEST_LIBS "${T_LIBS}"
    MERVANE_TEST_FLAVOUR ${flavour})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(T_TALK)
    mervane_add_assert_hook(${target} TALK)
  else()
    mervane_add_assert_hook(${target})
  endif()
  # Test code builds unoptimised in Debug: it is most of what the suite compiles, and the
  # code under test keeps its own flags.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  mervane_use_test_pch(${target})
  # A binary's test files compile as one unit: each of them parses the same GoogleTest,
  # fixture and product headers, which is most of its compile time.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  # Talk tests share their names with the Flashdeck ones; a prefix tells them apart.
  set(labels ${T_LABEL})
  set(prefix "")
  if(T_TALK)
    list(APPEND labels talk)
    set(prefix "talk.")
  endif()
  # gtest_discover_tests hands its properties through several rounds of list expansion, each
  # removing one level of escaping. Without an escape for every round the label list falls
  # apart: "talk" is read as a property name, and TIMEOUT and ENVIRONMENT are lost.
  string(REPLACE ";" "\\\\\\\\\\\\\;" labels "${labels}")
  set(timeout 120)
  if(T_LABEL STREQUAL "slow")
    set(timeout 300)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${prefix}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# mervane_place_test_sources(): gives every test binary its sources, once all are declared.
# A support source that several binaries of one build list is compiled once, into an
# object library, rather than once per binary: most test binaries share a runtime starter
# and a session fixture, and compiling them again for each was a fifth of the suite's build.
# The object library compiles with the first user's libraries; per-binary definitions added
# after mervane_add_test do not reach shared sources.
function(mervane_place_test_sources)
  get_property(all_targets GLOBAL PROPERTY MERVANE_TEST_TARGETS)
  # Test binaries made by hand keep their own sources.
  set(targets)
  foreach(target IN LISTS all_targets)
    get_target_property(sources ${target} MERVANE_TEST_SOURCES)
    if(sources STREQUAL "sources-NOTFOUND")
      continue()
    endif()
    list(APPEND targets ${target})
    get_target_property(flavour ${target} MERVANE_TEST_FLAVOUR)
    foreach(source IN LISTS sources)
      string(MD5 key "${flavour}|${source}")
      if(DEFINED users_${key})
        math(EXPR users_${key} "${users_${key}} + 1")
      else()
        set(users_${key} 1)
      endif()
    endforeach()
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} MERVANE_TEST_SOURCES)
    get_target_property(libs ${target} MERVANE_TEST_LIBS)
    if(NOT libs)
      set(libs)
    endif()
    get_target_property(flavour ${target} MERVANE_TEST_FLAVOUR)
    foreach(source IN LISTS sources)
      string(MD5 key "${flavour}|${source}")
      if(users_${key} EQUAL 1)
        target_sources(${target} PRIVATE "${source}")
        continue()
      endif()
      set(objects mervane_test_objects_${key})
      if(NOT TARGET ${objects})
        add_library(${objects} OBJECT "${source}")
        target_link_libraries(${objects} PRIVATE ${libs} GTest::gtest GTest::gmock)
        target_include_directories(${objects} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
        target_compile_options(${objects} PRIVATE $<$<CONFIG:Debug>:-O0>)
        mervane_use_test_pch(${objects})
      endif()
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:${objects}>)
    endforeach()
  endforeach()
endfunction()
