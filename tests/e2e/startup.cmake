# Start-up end to end: the X11 key grab, and the program itself under Xvfb.
if(VB_BUILD_APP)
  pkg_check_modules(VB_X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(VB_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  add_executable(startup_x11_shortcut_test
    ${CMAKE_CURRENT_LIST_DIR}/startup/x11_shortcut_test.cpp
    ${CMAKE_SOURCE_DIR}/src/shell/global_shortcut_x11.cpp)
  vb_target_defaults(startup_x11_shortcut_test)
  target_link_libraries(startup_x11_shortcut_test PRIVATE vb_platform PkgConfig::VB_X11 PkgConfig::VB_GLIB
    GTest::gtest GTest::gtest_main)
endif()
