# The web-view application framework over GTK 3 and WebKitGTK 4.1 (vb_app): the GTK-free
# core of shell_core.cmake plus every other source of this folder; files compiled into the
# program come in through vb_embed (cmake/embed.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/shell_core.cmake)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

file(GLOB vb_app_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(REMOVE_ITEM vb_app_sources ${vb_shell_core_sources})
add_library(vb_app STATIC ${vb_app_sources})
vb_target_defaults(vb_app)
target_link_libraries(vb_app PUBLIC vb_shell_core vb_platform PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::X11)
