# The parts of the web-view framework that need no display: the embedded files, the
# permission set, the app protocol's and command channel's formats, the command bridge and
# the file-access, dialog-request and global-shortcut logic (vb_shell_core). The unit tests
# use it with or without the desktop program, under the sanitizers too.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/cmake/embed.cmake)

set(VB_SHELL_DIR ${CMAKE_CURRENT_LIST_DIR})
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(vb_shell_core_sources
  args.cpp app_protocol.cpp bridge.cpp context.cpp dialog_request.cpp embedded.cpp fs_scope.cpp
  fs_service.cpp global_shortcut.cpp permissions.cpp)
list(TRANSFORM vb_shell_core_sources PREPEND ${VB_SHELL_DIR}/)
add_library(vb_shell_core STATIC ${vb_shell_core_sources})
vb_target_defaults(vb_shell_core)
target_link_libraries(vb_shell_core PUBLIC vb_platform PkgConfig::BROTLIDEC)

# The start page from the web build; a placeholder of our own until that build exists.
set(vb_web_dist ${CMAKE_SOURCE_DIR}/web/dist)
file(GLOB_RECURSE vb_frontend_files CONFIGURE_DEPENDS ${vb_web_dist}/*)
if(vb_frontend_files)
  set(vb_frontend_base ${vb_web_dist})
else()
  message(STATUS "web/dist not built: embedding the placeholder start page")
  set(vb_frontend_base ${VB_SHELL_DIR}/placeholder)
  file(GLOB_RECURSE vb_frontend_files ${vb_frontend_base}/*)
endif()
vb_embed(TARGET vb_shell_core NAME frontend_assets COMPRESS BASE_DIR ${vb_frontend_base} FILES ${vb_frontend_files})

vb_embed(TARGET vb_shell_core NAME page_scripts FILES
  ${VB_SHELL_DIR}/js/core.js ${VB_SHELL_DIR}/js/dialog.js ${VB_SHELL_DIR}/js/fs.js
  ${VB_SHELL_DIR}/js/global_shortcut.js ${VB_SHELL_DIR}/js/shell.js)
vb_embed(TARGET vb_shell_core NAME permission_data FILES
  ${VB_SHELL_DIR}/catalogue.json ${CMAKE_SOURCE_DIR}/capabilities/main.json
  ${CMAKE_SOURCE_DIR}/capabilities/app.json ${CMAKE_SOURCE_DIR}/capabilities/fs-scope.json)
vb_embed(TARGET vb_shell_core NAME window_icon FILES ${CMAKE_SOURCE_DIR}/icons/16x16.png)
