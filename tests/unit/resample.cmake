vb_unit_test(resample_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resample_test.cpp
  LIBS vb_audio_processing)
