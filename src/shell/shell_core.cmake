# The parts of the web-view framework that need no display: the embedded files, the
# permission set, the app protocol's and command channel's formats, the command bridge and
# the file-access, dialog-request and global-shortcut logic (vb_shell_core). The unit tests
# use it with or without the desktop program, under the sanitizers too.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/cmake/embed.cmake)

set(VB_SHELL_DIR ${CMAKE_CURRENT_LIST_DIR})
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(vb_shell_core_sources
  args.cpp app_protocol.cpp bridge.cpp calls_under_way.cpp context.cpp dialog_request.cpp embedded.cpp fs_scope.cpp
  event_channels.cpp fs_service.cpp global_shortcut.cpp permissions.cpp)
list(TRANSFORM vb_shell_core_sources PREPEND ${VB_SHELL_DIR}/)
add_library(vb_shell_core STATIC ${vb_shell_core_sources})
vb_target_defaults(vb_shell_core)
target_link_libraries(vb_shell_core PUBLIC vb_platform PkgConfig::BROTLIDEC)

# The start page: the web build, run by this build with this build's settings into
# <build>/web-dist, so a build configured for local fakes gets a page that talks to them. A
# placeholder of our own when web/ has no node_modules to build with.
set(vb_web_src ${CMAKE_SOURCE_DIR}/web)
find_program(VB_NPM npm)
if(VB_NPM AND EXISTS ${vb_web_src}/node_modules/.bin/vite)
  set(vb_web_dist ${CMAKE_BINARY_DIR}/web-dist)
  file(GLOB_RECURSE vb_web_inputs CONFIGURE_DEPENDS ${vb_web_src}/src/*)
  add_custom_command(OUTPUT ${vb_web_dist}.stamp
    COMMAND ${CMAKE_COMMAND} -E env VB_AUTH_URL=${VB_AUTH_URL} VB_AUTH_ANON_KEY=${VB_AUTH_ANON_KEY}
            VB_APP_HOST=${VB_APP_HOST} ${VB_NPM} run --silent build -- --outDir ${vb_web_dist} --emptyOutDir
            --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${vb_web_dist}.stamp
    WORKING_DIRECTORY ${vb_web_src}
    DEPENDS ${vb_web_inputs} ${vb_web_src}/index.html ${vb_web_src}/vite.config.js ${vb_web_src}/package.json
            ${vb_web_src}/package-lock.json
    COMMENT "Building the start page" VERBATIM)
  vb_embed(TARGET vb_shell_core NAME frontend_assets COMPRESS DIR ${vb_web_dist} DEPENDS ${vb_web_dist}.stamp)
else()
  message(STATUS "web/node_modules missing: embedding the placeholder start page")
  set(vb_frontend_base ${VB_SHELL_DIR}/placeholder)
  file(GLOB_RECURSE vb_frontend_files ${vb_frontend_base}/*)
  vb_embed(TARGET vb_shell_core NAME frontend_assets COMPRESS BASE_DIR ${vb_frontend_base} FILES ${vb_frontend_files})
endif()

vb_embed(TARGET vb_shell_core NAME page_scripts FILES
  ${VB_SHELL_DIR}/js/core.js ${VB_SHELL_DIR}/js/dialog.js ${VB_SHELL_DIR}/js/fs.js
  ${VB_SHELL_DIR}/js/global_shortcut.js ${VB_SHELL_DIR}/js/shell.js)
vb_embed(TARGET vb_shell_core NAME permission_data FILES
  ${VB_SHELL_DIR}/catalogue.json ${CMAKE_SOURCE_DIR}/capabilities/main.json
  ${CMAKE_SOURCE_DIR}/capabilities/app.json ${CMAKE_SOURCE_DIR}/capabilities/fs-scope.json)
vb_embed(TARGET vb_shell_core NAME window_icon FILES ${CMAKE_SOURCE_DIR}/icons/16x16.png)
