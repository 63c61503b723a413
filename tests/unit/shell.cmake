# The web-view framework's display-free logic: permission set, embedded pages, argument and
# request decoding, file-access scope, the command bridge, global-shortcut texts.
include(${CMAKE_SOURCE_DIR}/src/shell/shell_core.cmake)
vb_unit_test(shell_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell/permissions_test.cpp ${CMAKE_CURRENT_LIST_DIR}/shell/assets_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell/fs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/shell/bridge_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell/shortcut_test.cpp ${CMAKE_CURRENT_LIST_DIR}/shell/channel_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell/calls_under_way_test.cpp
  LIBS vb_shell_core)
