# Audio capture: devices, the recorder, the mix-down and the WAV writer on the in-memory audio
# host; and the same against a private PulseAudio daemon (label "pulse") and against PipeWire's
# pulse server (label "pipewire"), each started by a fixture of its own.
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
# A desktop without a microphone, on private servers of both kinds that the test starts itself.
vb_unit_test(capture_one_device_test SOURCES ${_capture}/pulse_one_device_test.cpp LIBS vb_lib LABELS pulse pipewire)

# One private server per build folder and kind, under /tmp so that its socket path stays short.
string(MD5 _capture_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_capture_hash}" 0 10 _capture_hash)
set(VB_CAPTURE_PULSE_DIR "/tmp/vb-pulse-capture-${_capture_hash}")
set(VB_CAPTURE_PIPEWIRE_DIR "/tmp/vb-pipewire-capture-${_capture_hash}")
foreach(_server pulse pipewire)
  string(TOUPPER "${_server}" _upper)
  set(_dir ${VB_CAPTURE_${_upper}_DIR})
  add_test(NAME capture_${_server}_start COMMAND ${CMAKE_SOURCE_DIR}/tests/support/${_server}-start.sh ${_dir})
  add_test(NAME capture_${_server}_stop COMMAND ${CMAKE_SOURCE_DIR}/tests/support/${_server}-stop.sh ${_dir})
  set_tests_properties(capture_${_server}_start PROPERTIES FIXTURES_SETUP capture_${_server} LABELS ${_server})
  set_tests_properties(capture_${_server}_stop PROPERTIES FIXTURES_CLEANUP capture_${_server} LABELS ${_server})
endforeach()
vb_unit_test(capture_pulse_test
  SOURCES ${_capture}/pulse_test.cpp ${_capture}/pulse_timing_test.cpp
  LIBS vb_recorder
  LABELS pulse
  PROPERTIES FIXTURES_REQUIRED capture_pulse RESOURCE_LOCK capture_pulse
             ENVIRONMENT "PULSE_SERVER=unix:${VB_CAPTURE_PULSE_DIR}/pulse/native")
# The same tests once more, named "pipewire.<test>", against PipeWire.
gtest_discover_tests(capture_pulse_test TEST_PREFIX pipewire. TEST_LIST capture_pipewire_TESTS
  DISCOVERY_TIMEOUT 60
  PROPERTIES FIXTURES_REQUIRED capture_pipewire RESOURCE_LOCK capture_pipewire LABELS pipewire
             ENVIRONMENT "PULSE_SERVER=unix:${VB_CAPTURE_PIPEWIRE_DIR}/pulse/native")
