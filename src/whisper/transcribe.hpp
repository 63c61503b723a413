#pragma once
// Local transcription of one WAV file in German with whisper.cpp. The model is loaded anew
// for every call and released at its end.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "whisper/model.hpp"

struct whisper_context_params;
struct whisper_full_params;

namespace vorblant::whisper {

// The transcript (possibly empty) or one error text for the page. The caller holds the
// model lock for the whole call.
Result<std::string> transcribe(const WhisperModelState& model, const std::filesystem::path& wav_path);

namespace detail {

// Sees the engine parameters of each transcription just before decoding; empty: none.
// For tests, which check the settings that reach the engine.
using EngineParamsObserver =
    std::function<void(const whisper_context_params&, const whisper_full_params&)>;
void set_engine_params_observer(EngineParamsObserver observer);

// What the engine is given of a WAV file, with the speech ratio measured on the way.
struct PreparedAudio {
  float speech_ratio = 1.0f;
  std::vector<float> samples;  // mono, 16 kHz
};

// The audio side of a transcription: measures and logs the speech ratio and reads, folds and
// resamples the samples, all from one read of the file. Fails with the WAV reader's text, or
// when the 16 kHz samples would be more than the engine takes or than memory holds.
Result<PreparedAudio> prepare_audio(const std::filesystem::path& wav_path);

// Joins segment texts: each trimmed of Unicode white space, empty ones skipped, one space
// between. Fails with the engine's text for a segment that is not valid UTF-8.
Result<std::string> join_segments(std::span<const std::string_view> segments);

}  // namespace detail
}  // namespace vorblant::whisper
