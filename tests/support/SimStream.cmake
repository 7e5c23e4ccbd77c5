# The stream peer for live sessions, with its own join reader. Included by the tests and the
# benchmarks; like the media terminal it links nothing of the core.
if(TARGET sim_stream)
  return()
endif()

find_package(Threads REQUIRED)
add_library(sim_stream STATIC ${CMAKE_SOURCE_DIR}/tests/support/SimStreamPeer.cpp)
target_include_directories(sim_stream PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(sim_stream PUBLIC Threads::Threads)
