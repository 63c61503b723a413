# The random-weight speech model that transcription tests and benchmarks run on; it is
# generated into the build folder, never committed.
add_executable(make-test-model ${CMAKE_CURRENT_LIST_DIR}/make_test_model.cpp)
vb_target_defaults(make-test-model)
