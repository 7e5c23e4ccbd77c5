# mervane_add_test(<target> LABEL unit|e2e|slow [TSAN] SOURCES ... [LIBS ...])
#
# Builds one GoogleTest binary and registers each of its tests with ctest under LABEL.
# TSAN marks thread-heavy tests that also run in the ThreadSanitizer build; in that build
# every other test binary is skipped.
include(GoogleTest)
find_package(GTest REQUIRED)

function(mervane_add_test target)
  cmake_parse_arguments(T "TSAN" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL MATCHES "^(unit|e2e|slow)$")
    message(FATAL_ERROR "${target}: LABEL must be unit, e2e or slow")
  endif()
  if(MERVANE_SANITIZE STREQUAL "thread" AND NOT T_TSAN)
    return()
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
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
