# transcribe beside whisper.cpp's whisper-cli as whole processes:
#   cmake --build <build> --target bench_transcribe
# (or bench/transcribe_vs_whisper_cli.sh <build> [runs] [input...]).
add_executable(transcribe_bench ${CMAKE_CURRENT_LIST_DIR}/transcribe_bench.cpp)
vb_target_defaults(transcribe_bench)
target_link_libraries(transcribe_bench PRIVATE vb_whisper)
# The peer and the model generator are built with the benchmarks.
add_dependencies(transcribe_bench whisper-cli make-test-model)
add_custom_target(bench_transcribe
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/transcribe_vs_whisper_cli.sh ${CMAKE_BINARY_DIR}
  DEPENDS transcribe_bench
  USES_TERMINAL)
