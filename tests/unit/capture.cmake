# Audio capture: devices, the recorder, the mix-down and the WAV writer on the in-memory audio
# host; and the same against a private PulseAudio daemon (label "pulse").
set(_capture ${CMAKE_CURRENT_LIST_DIR}/capture)
vb_unit_test(capture_test
  SOURCES ${_capture}/wav_writer_test.cpp ${_capture}/temp_file_test.cpp ${_capture}/stop_test.cpp
          ${_capture}/devices_test.cpp ${_capture}/mixdown_test.cpp ${_capture}/recorder_test.cpp
  LIBS vb_recorder
  LABELS unit concurrency)
# Not under ThreadSanitizer: libpulse's own threads are not instrumented and trip it.
vb_unit_test(capture_pulse_offline_test
  SOURCES ${_capture}/pulse_offline_test.cpp
  LIBS vb_recorder)

# One private daemon per build folder, under /tmp so that its socket path stays short.
string(MD5 _capture_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_capture_hash}" 0 10 _capture_hash)
set(VB_CAPTURE_PULSE_DIR "/tmp/vb-pulse-capture-${_capture_hash}")
add_test(NAME capture_pulse_start COMMAND ${CMAKE_SOURCE_DIR}/tests/support/pulse-start.sh ${VB_CAPTURE_PULSE_DIR})
add_test(NAME capture_pulse_stop COMMAND ${CMAKE_SOURCE_DIR}/tests/support/pulse-stop.sh ${VB_CAPTURE_PULSE_DIR})
set_tests_properties(capture_pulse_start PROPERTIES FIXTURES_SETUP capture_pulse LABELS pulse)
set_tests_properties(capture_pulse_stop PROPERTIES FIXTURES_CLEANUP capture_pulse LABELS pulse)
vb_unit_test(capture_pulse_test
  SOURCES ${_capture}/pulse_test.cpp
  LIBS vb_recorder
  LABELS pulse
  PROPERTIES FIXTURES_REQUIRED capture_pulse RESOURCE_LOCK capture_pulse
             ENVIRONMENT "PULSE_SERVER=unix:${VB_CAPTURE_PULSE_DIR}/pulse/native")
