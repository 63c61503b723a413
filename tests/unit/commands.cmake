# The command set: dispatcher, argument decoding, recording and transcription commands,
# device and model commands, update check, navigation and link opening.
vb_unit_test(commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_navigation_test.cpp ${CMAKE_CURRENT_LIST_DIR}/commands_update_check_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/commands_dispatcher_test.cpp ${CMAKE_CURRENT_LIST_DIR}/commands_recording_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/commands_system_audio_test.cpp
  LIBS vb_lib vb_test_http_server)

# The whole road of a recording on the in-memory audio host and the random-weight model.
vb_unit_test(commands_road_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_road_test.cpp
  LIBS vb_lib
  PROPERTIES FIXTURES_REQUIRED whisper_test_model)

# Commands meeting one another during a transcription; all of them fired from several threads.
vb_unit_test(commands_concurrency_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_concurrency_test.cpp
  LIBS vb_lib vb_test_http_server
  LABELS unit concurrency
  PROPERTIES FIXTURES_REQUIRED whisper_test_model)

# The same road under unusual home and temporary folders and in several locales.
vb_unit_test(commands_folders_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_folders_test.cpp
  LIBS vb_lib
  PROPERTIES FIXTURES_REQUIRED whisper_test_model)

# The end of the program while a recording runs.
vb_unit_test(commands_exit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands_exit_test.cpp
  LIBS vb_lib)
