# Compile settings for our own targets only: third-party code gets neither the warnings
# nor the sanitizers (the engine is slow under them and is not ours to fix).
function(vb_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VB_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${VB_SANITIZE} -fno-omit-frame-pointer)
    if(VB_SANITIZE MATCHES "undefined")
      target_compile_options(${target} PRIVATE -fno-sanitize-recover=undefined)
    endif()
  endif()
endfunction()

# One core module: every .cpp of its folder, in a static library that links the modules
# below it. A folder without sources yet is an interface library, so the tree always builds.
function(vb_module name)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(_sources)
    add_library(${name} STATIC ${_sources})
    vb_target_defaults(${name})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()
