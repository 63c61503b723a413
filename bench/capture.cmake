# The data callback per block (Google Benchmark), and Recorder::stop on a one-hour recording as a
# plain program for /usr/bin/time -v:
#   /usr/bin/time -v <build>/bench/capture_stop_hour
add_executable(capture_bench ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
vb_target_defaults(capture_bench)
target_link_libraries(capture_bench PRIVATE vb_recorder benchmark::benchmark)
add_executable(capture_stop_hour ${CMAKE_CURRENT_LIST_DIR}/capture_stop_hour.cpp)
vb_target_defaults(capture_stop_hour)
target_link_libraries(capture_stop_hour PRIVATE vb_recorder)
