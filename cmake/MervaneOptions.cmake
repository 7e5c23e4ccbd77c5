# Compiler flags shared by every target, and the component switch.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(MERVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(MERVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT MERVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MERVANE_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Link with mold where it is installed (scripts/setup.sh installs it): some three hundred
# test binaries link the static libraries with a sanitizer runtime, and mold does each in a
# fraction of the default linker's time.
find_program(MERVANE_MOLD mold)
if(MERVANE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# True when component NAME is selected by MERVANE_COMPONENTS. The platform stand-ins
# come with the core, which is their only user.
function(mervane_wants name out)
  if("all" IN_LIST MERVANE_COMPONENTS OR name IN_LIST MERVANE_COMPONENTS
     OR (name STREQUAL "platform" AND "core" IN_LIST MERVANE_COMPONENTS))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Adds a component's sources, and its tests from the mirrored tests/ directory.
macro(mervane_component name dir)
  mervane_wants(${name} _wanted)
  if(_wanted AND EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    if(MERVANE_BUILD_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/tests/${dir}/CMakeLists.txt)
      add_subdirectory(tests/${dir})
    endif()
  endif()
endmacro()
