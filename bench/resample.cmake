# resample_to_16k beside libsoxr (very high quality) and libsamplerate (best sinc) on the same input.
pkg_check_modules(VB_RESAMPLE_PEERS REQUIRED IMPORTED_TARGET soxr samplerate)
add_executable(resample_bench ${CMAKE_CURRENT_LIST_DIR}/resample_bench.cpp)
vb_target_defaults(resample_bench)
target_link_libraries(resample_bench PRIVATE vb_audio_processing PkgConfig::VB_RESAMPLE_PEERS benchmark::benchmark)
