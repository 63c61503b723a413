# Audio capture: devices, the recorder, the mix-down and the WAV writer on the in-memory audio
# host; and the same against a private PulseAudio daemon (label "pulse").
set(_capture ${CMAKE_CURRENT_LIST_DIR}/capture)
vb_unit_test(capture_test
  SOURCES ${_capture}/wav_writer_test.cpp ${_capture}/temp_file_test.cpp
          ${_capture}/devices_test.cpp ${_capture}/mixdown_test.cpp ${_capture}/recorder_test.cpp
  LIBS vb_recorder)
