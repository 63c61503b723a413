# The start-up floor that bench/startup_measure.py times beside the program: a minimal window
# with one web view.
if(VB_BUILD_APP)
  pkg_check_modules(VB_FLOOR_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(startup_floor ${CMAKE_CURRENT_LIST_DIR}/startup_floor.cpp)
  vb_target_defaults(startup_floor)
  target_link_libraries(startup_floor PRIVATE PkgConfig::VB_FLOOR_GTK)
endif()
