# The simulated media terminal with its own join datagram, IMA block decoder and MPEG
# frame-header reader, apart from the product's. Included by the tests and the benchmarks.
if(TARGET sim_media)
  return()
endif()

add_library(sim_media STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/SimMediaTerminal.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SimImaBlock.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SimMpegHeader.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SimFecHeader.cpp)
target_include_directories(sim_media PUBLIC ${CMAKE_SOURCE_DIR}/tests)
find_package(Threads REQUIRED)
target_link_libraries(sim_media PUBLIC Threads::Threads)

# The terminal must not share a mistake with the product: it links nothing of the core.
function(sim_media_check_independent)
  get_target_property(links sim_media LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(link MATCHES "^mervane_core|^runtime$")
      message(FATAL_ERROR "sim_media must not link ${link}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL sim_media_check_independent)
