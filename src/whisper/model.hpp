#pragma once
// The speech-model files under ~/.vorblant/models and the model the process uses.
#include <filesystem>
#include <optional>
#include <string>

namespace vorblant::whisper {

struct WhisperModelState {
  std::string size;                                 // "base", "small", "medium" or "large-v3"
  std::optional<std::filesystem::path> path;        // the model file; none when it is missing
};

// <data folder>/.vorblant/models, the data folder being the home folder ("." when unknown).
std::filesystem::path models_dir();

// Size "medium", with the path of ggml-medium.bin only when that file exists.
WhisperModelState initial_model_state();

// Makes a just-downloaded model file current; the caller holds the state's lock.
void set_loaded_model(WhisperModelState& state, std::filesystem::path model_path);

}  // namespace vorblant::whisper
