# Start-up: the setup hook, the global shortcut's events and waits, the bridge injection's
# origin and the page script that checks it.
vb_unit_test(startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_bridge_test.cpp ${CMAKE_CURRENT_LIST_DIR}/startup_shortcut_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/startup_setup_test.cpp
  LIBS vb_lib
  LABELS unit concurrency)

find_program(VB_NODE node)
if(VB_NODE)
  add_executable(startup_print_page_script ${CMAKE_CURRENT_LIST_DIR}/startup_print_page_script.cpp)
  vb_target_defaults(startup_print_page_script)
  target_link_libraries(startup_print_page_script PRIVATE vb_lib)
  add_test(NAME startup_page_script
    COMMAND ${VB_NODE} --test-reporter=tap ${CMAKE_CURRENT_LIST_DIR}/startup_page_script_test.mjs
            $<TARGET_FILE:startup_print_page_script>)
  set_tests_properties(startup_page_script PROPERTIES LABELS unit)
endif()
