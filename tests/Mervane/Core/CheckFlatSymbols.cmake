# cmake "-DLIBRARIES=<lib.a>;<lib.a>" -P CheckFlatSymbols.cmake
# Fails when a library defines or references a tlx_ entry under a C++ (mangled) name: a
# host written in C could not call it.
find_program(NM nm REQUIRED)
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND ${NM} ${library} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${library}")
  endif()
  if(NOT symbols MATCHES "T tlx_initSystem\n")
    message(FATAL_ERROR "no C-named tlx_initSystem read from ${library}")
  endif()
  # A mangled name gives each name part's length before it: ..._Z14tlx_initSystemv.
  string(REGEX MATCHALL "_Z[A-Za-z0-9_]*[0-9]tlx_[A-Za-z0-9_]*" mangled "${symbols}")
  if(mangled)
    list(REMOVE_DUPLICATES mangled)
    list(JOIN mangled "\n" lines)
    message(FATAL_ERROR "${library} has tlx_ entries with C++ names:\n${lines}")
  endif()
endforeach()
message(STATUS "every tlx_ entry has a C name in ${LIBRARIES}")
