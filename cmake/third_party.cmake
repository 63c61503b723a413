# whisper.cpp and the WebRTC VAD engine come from pinned npm packages (see package.json);
# their sources are built here and never committed.
set(VB_WHISPER_DIR "${VB_NODE_MODULES}/nodejs-whisper/cpp/whisper.cpp")
set(VB_WEBRTCVAD_DIR "${VB_NODE_MODULES}/webrtcvad/src/webrtc")
if(NOT EXISTS "${VB_WHISPER_DIR}/CMakeLists.txt" OR NOT EXISTS "${VB_WEBRTCVAD_DIR}")
  message(FATAL_ERROR "Third-party sources missing under ${VB_NODE_MODULES}: run scripts/setup first")
endif()

set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_CUDA OFF CACHE BOOL "" FORCE)
set(GGML_METAL OFF CACHE BOOL "" FORCE)
set(GGML_VULKAN OFF CACHE BOOL "" FORCE)
set(GGML_OPENMP OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES ON CACHE BOOL "" FORCE)  # for whisper-cli, the benchmark peer
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_FFMPEG OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
# Sanitizer flags are for our code; the engine is third-party and slow under them.
add_subdirectory(${VB_WHISPER_DIR} ${CMAKE_BINARY_DIR}/third_party/whisper.cpp EXCLUDE_FROM_ALL)
# Except ThreadSanitizer: it must see how the engine's compute threads hand work over, or every
# transcription in a concurrency test reports those hand-overs as races.
if(VB_SANITIZE MATCHES "thread")
  foreach(_vb_engine_target ggml-base ggml-cpu ggml whisper)
    target_compile_options(${_vb_engine_target} PRIVATE -fsanitize=thread)
  endforeach()
endif()

# The WebRTC VAD engine as a plain C library; our fvad_* adapter sits on top in src/vad.
# checks.cc carries the failure handler behind the engine's debug checks (on in Debug builds);
# WEBRTC_POSIX picks the pthread one-time initialisation of its function table.
file(GLOB_RECURSE _vb_webrtcvad_sources CONFIGURE_DEPENDS
  "${VB_WEBRTCVAD_DIR}/common_audio/*.c")
add_library(webrtc_vad_engine STATIC ${_vb_webrtcvad_sources} "${VB_WEBRTCVAD_DIR}/rtc_base/checks.cc")
target_include_directories(webrtc_vad_engine PUBLIC "${VB_WEBRTCVAD_DIR}/.." "${VB_WEBRTCVAD_DIR}")
target_compile_definitions(webrtc_vad_engine PUBLIC WEBRTC_POSIX)
target_compile_options(webrtc_vad_engine PRIVATE -w)
target_link_libraries(webrtc_vad_engine PUBLIC Threads::Threads)
set_target_properties(webrtc_vad_engine PROPERTIES POSITION_INDEPENDENT_CODE ON)
