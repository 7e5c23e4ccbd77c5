# mervane_add_test(<target> LABEL unit|e2e|slow [GUI] SOURCES ... [LIBS ...])
#
# Builds one GoogleTest binary and registers each of its tests with ctest under LABEL.
# GUI marks tests that drive Qt widgets or a tool's window; the ThreadSanitizer build skips
# them, since Qt's own locking is invisible to it and gives false reports. Every other test
# runs in that build too.
include(GoogleTest)
find_package(GTest REQUIRED)

function(mervane_add_test target)
  cmake_parse_arguments(T "GUI" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL MATCHES "^(unit|e2e|slow)$")
    message(FATAL_ERROR "${target}: LABEL must be unit, e2e or slow")
  endif()
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${target}: unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(MERVANE_SANITIZE STREQUAL "thread" AND T_GUI)
    return()
  endif()
  add_executable(${target} ${T_SOURCES})
  set_property(GLOBAL APPEND PROPERTY MERVANE_TEST_TARGETS ${target})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # Test code builds unoptimised in Debug: it is most of what the suite compiles, and the
  # code under test keeps its own flags.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  set(timeout 120)
  if(T_LABEL STREQUAL "slow")
    set(timeout 300)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${timeout}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
