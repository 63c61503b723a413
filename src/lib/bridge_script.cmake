# The bridge script of the web front end, compiled into vb_lib as text (a placeholder while
# web/bridge.js does not exist). Run with -P it writes the source: -DIN=<script> -DOUT=<cpp>.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" hex HEX)
  file(SIZE "${IN}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.
#include <cstddef>

namespace vorblant::generated {
extern const unsigned char kBridgeScript[];
extern const std::size_t kBridgeScriptSize;
const unsigned char kBridgeScript[] = {${bytes}0x00};
const std::size_t kBridgeScriptSize = ${size}u;
}  // namespace vorblant::generated
")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

file(GLOB _vb_bridge_js CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/bridge.js)
if(NOT _vb_bridge_js)
  set(_vb_bridge_js ${CMAKE_CURRENT_LIST_DIR}/bridge_placeholder.js)
endif()
set(_vb_bridge_cpp ${CMAKE_BINARY_DIR}/generated/bridge_script.cpp)
add_custom_command(OUTPUT ${_vb_bridge_cpp}
  COMMAND ${CMAKE_COMMAND} -DIN=${_vb_bridge_js} -DOUT=${_vb_bridge_cpp} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${_vb_bridge_js} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the bridge script" VERBATIM)
target_sources(vb_lib PRIVATE ${_vb_bridge_cpp})
