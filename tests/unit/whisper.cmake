# Speech models, downloads, transcription, the hallucination check, saving; the HTTP client
# and the user's folders they stand on.
add_library(vb_test_http_server STATIC ${CMAKE_SOURCE_DIR}/tests/support/http_server.cpp)
target_include_directories(vb_test_http_server PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(vb_test_http_server PUBLIC Threads::Threads)
vb_target_defaults(vb_test_http_server)

# The random-weight model the transcription tests run on, made fresh in the build folder.
add_test(NAME whisper_test_model COMMAND make-test-model ${CMAKE_BINARY_DIR}/test-models)
set_tests_properties(whisper_test_model PROPERTIES FIXTURES_SETUP whisper_test_model LABELS unit)

vb_unit_test(whisper_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/whisper_files_test.cpp ${CMAKE_CURRENT_LIST_DIR}/hallucination_test.cpp
  LIBS vb_whisper)

# Downloads run beside a server thread and hand the model over under its lock.
vb_unit_test(download_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_download_test.cpp ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
  LIBS vb_whisper vb_test_http_server
  LABELS unit concurrency)

vb_unit_test(transcribe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transcribe_test.cpp
  LIBS vb_whisper
  PROPERTIES FIXTURES_REQUIRED whisper_test_model
             ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/whisper_lsan.supp")
