# The command set: dispatcher, argument decoding, recording and transcription commands,
# device and model commands, update check, navigation and link opening.
vb_unit_test(commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_navigation_test.cpp ${CMAKE_CURRENT_LIST_DIR}/commands_update_check_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/commands_dispatcher_test.cpp ${CMAKE_CURRENT_LIST_DIR}/commands_recording_test.cpp
  LIBS vb_lib)
