# Start-up end to end: the X11 key grab and a real App's main loop against a real X server, and
# the program itself under Xvfb in a private network namespace with local HTTPS pages
# (tests/e2e/startup/run.sh). The fixture "xvfb" comes from shell.cmake.
if(TARGET vb_app)
  vb_unit_test(startup_x11_shortcut_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/x11_shortcut_test.cpp
    LIBS vb_app
    LABELS e2e
    PROPERTIES FIXTURES_REQUIRED xvfb RESOURCE_LOCK xvfb-display TIMEOUT 300)
  # A real App's main loop without windows: the order of answers, and the shortcut let go of
  # at its end.
  vb_unit_test(startup_main_loop_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/main_loop_test.cpp
    LIBS vb_app vb_lib
    LABELS e2e
    PROPERTIES FIXTURES_REQUIRED xvfb RESOURCE_LOCK xvfb-display TIMEOUT 120)
  target_include_directories(startup_main_loop_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
endif()

if(TARGET vorblant-desktop)
  foreach(helper host grab_shortcut)
    add_executable(startup_${helper} ${CMAKE_CURRENT_LIST_DIR}/startup/${helper}.cpp)
    vb_target_defaults(startup_${helper})
    target_link_libraries(startup_${helper} PRIVATE vb_program)
  endforeach()
  set_target_properties(startup_host PROPERTIES OUTPUT_NAME startup_e2e_host)
  set(_vb_bridge_flag "")
  if(EXISTS ${CMAKE_SOURCE_DIR}/web/bridge.js)
    set(_vb_bridge_flag --real-bridge)
  endif()
  foreach(scenario main-window shortcut-taken no-display shortcut-events bridge-injection)
    add_test(NAME startup_e2e_${scenario}
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/startup/run.sh ${scenario} ${CMAKE_BINARY_DIR} ${VB_APP_HOST} ${_vb_bridge_flag})
    set_tests_properties(startup_e2e_${scenario} PROPERTIES LABELS e2e TIMEOUT 300)
  endforeach()
endif()
