# WAV sample reading, downmixing and the speech ratio. Fixtures are written by the tests
# themselves, partly with sox (scripts/packages.txt).
vb_unit_test(wav_samples_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wav_samples_test.cpp
  LIBS vb_audio_processing)
vb_unit_test(speech_ratio_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/speech_ratio_test.cpp
  LIBS vb_vad)
