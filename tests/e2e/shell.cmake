# The web-view framework in real windows under Xvfb. The fixture "xvfb" (tests/support) starts
# one X server for every test that needs it; its display is in ${CMAKE_BINARY_DIR}/xvfb/display.
if(TARGET vb_app)
  if(NOT TEST xvfb-start)
    add_test(NAME xvfb-start COMMAND ${CMAKE_SOURCE_DIR}/tests/support/xvfb-start.sh ${CMAKE_BINARY_DIR}/xvfb)
    add_test(NAME xvfb-stop COMMAND ${CMAKE_SOURCE_DIR}/tests/support/xvfb-stop.sh ${CMAKE_BINARY_DIR}/xvfb)
    set_tests_properties(xvfb-start PROPERTIES FIXTURES_SETUP xvfb LABELS e2e)
    set_tests_properties(xvfb-stop PROPERTIES FIXTURES_CLEANUP xvfb LABELS e2e)
  endif()
  vb_unit_test(shell_window_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell/shell_window_test.cpp
    LIBS vb_app
    LABELS e2e
    PROPERTIES FIXTURES_REQUIRED xvfb RESOURCE_LOCK xvfb-display TIMEOUT 120)
  vb_embed(TARGET shell_window_test NAME e2e_pages BASE_DIR ${CMAKE_CURRENT_LIST_DIR}/shell/page
    FILES ${CMAKE_CURRENT_LIST_DIR}/shell/page/index.html ${CMAKE_CURRENT_LIST_DIR}/shell/page/read.html)
endif()
