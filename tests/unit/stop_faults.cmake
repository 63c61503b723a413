# A stop meeting faults that the other tests can't stage in-process without help: allocations
# made to fail (operator new replaced in the test program), and the order of the disk flushes
# and the removals (fsync and remove interposed in the test program).
vb_unit_test(stop_memory_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stop_memory_test.cpp
  LIBS vb_lib)
vb_unit_test(stop_durability_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stop_durability_test.cpp
  LIBS vb_lib dl
  PROPERTIES FIXTURES_REQUIRED whisper_test_model)
