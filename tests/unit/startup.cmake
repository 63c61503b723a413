# Start-up: the global shortcut's events, the bridge injection's host check and page script.
vb_unit_test(startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_bridge_test.cpp ${CMAKE_CURRENT_LIST_DIR}/startup_shortcut_test.cpp
  LIBS vb_lib)
# The shortcut's waits once more as concurrency tests, for the ThreadSanitizer run; a test
# carries one label, so these are a second program with names of their own.
add_executable(startup_concurrency_test ${CMAKE_CURRENT_LIST_DIR}/startup_shortcut_test.cpp)
vb_target_defaults(startup_concurrency_test)
target_link_libraries(startup_concurrency_test PRIVATE vb_lib GTest::gtest GTest::gtest_main)
gtest_discover_tests(startup_concurrency_test TEST_PREFIX "concurrency." DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS concurrency)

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
