# speech_ratio of a one-hour 16-bit stereo 48 kHz recording; the file is generated on first run.
add_executable(speech_ratio_bench ${CMAKE_CURRENT_LIST_DIR}/speech_ratio_bench.cpp)
vb_target_defaults(speech_ratio_bench)
target_link_libraries(speech_ratio_bench PRIVATE vb_vad benchmark::benchmark)
