# The two builds of the same sources: Flashdeck ("flashdeck") and Flashdeck-talk ("talk",
# MERVANE_TALK_BUILD=1). Classes change shape between them, so one binary holding both
# would break the one-definition rule without a linker error. Every flavoured target
# carries its flavour, and CMake refuses to configure a target whose dependencies disagree.

# mervane_set_flavour(<target> <0|1>): marks <target> as a Flashdeck (0) or talk (1) target.
function(mervane_set_flavour target talk)
  if(talk)
    set(flavour talk)
  else()
    set(flavour flashdeck)
  endif()
  set_property(TARGET ${target} PROPERTY INTERFACE_MERVANE_FLAVOUR ${flavour})
  set_property(TARGET ${target} APPEND PROPERTY COMPATIBLE_INTERFACE_STRING MERVANE_FLAVOUR)
endfunction()

# mervane_talk_libs(<out> <libs...>): the talk twin of each library that has one
# (`<lib>_talk`), the library itself otherwise.
function(mervane_talk_libs out)
  set(result)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib}_talk)
      list(APPEND result ${lib}_talk)
    else()
      list(APPEND result ${lib})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
