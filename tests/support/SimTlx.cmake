# The simulated TLX/1.0 peers (single peer, loopback sockets and the epoll fleet): their own
# reader and writer, apart from the product's. Included by the tests and the benchmarks.
if(TARGET sim_tlx)
  return()
endif()

add_library(sim_tlx STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/LoopbackPeer.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SimTlxFleet.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SimTlxMessage.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SimTlxPeer.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SimTlxReader.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SimTlxWriter.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SimUpperServer.cpp)
target_include_directories(sim_tlx PUBLIC ${CMAKE_SOURCE_DIR}/tests)

# The peers must not share a mistake with the product: fail the configure when sim_tlx
# links the core, directly or through another library. Checked once every target exists.
function(sim_tlx_collect_links target out)
  set(found "")
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links ${target} ${property})
    if(links)
      list(APPEND found ${links})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(sim_tlx_check_independent)
  set(queue sim_tlx)
  set(seen "")
  while(queue)
    list(POP_FRONT queue target)
    if(target IN_LIST seen OR NOT TARGET ${target})
      continue()
    endif()
    list(APPEND seen ${target})
    if(target MATCHES "^mervane_core")
      message(FATAL_ERROR "sim_tlx must not link ${target}: the simulated peers keep their "
                          "own reader and writer")
    endif()
    sim_tlx_collect_links(${target} links)
    list(APPEND queue ${links})
  endwhile()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL sim_tlx_check_independent)
