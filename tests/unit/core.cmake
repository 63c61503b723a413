vb_unit_test(core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guarded_test.cpp ${CMAKE_CURRENT_LIST_DIR}/logging_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_state_test.cpp
  LIBS vb_lib)
