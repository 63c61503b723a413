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

// <home>/.vorblant, or ./.vorblant when the home folder is unknown.
std::filesystem::path data_dir();

// <data folder>/models. Creates nothing.
std::filesystem::path models_dir();

// <data folder>/recordings, where recordings are kept. Creates nothing.
std::filesystem::path recordings_dir();

// "ggml-<size>.bin" in the models folder, the size taken as it is.
std::filesystem::path model_file(const std::string& size);

// Size "medium", with the path of ggml-medium.bin only when something stands at that path.
WhisperModelState initial_model_state();

// Makes a just-downloaded model file current; the caller holds the state's lock.
void set_loaded_model(WhisperModelState& state, std::filesystem::path model_path);

namespace detail {
// <profile>/.vorblant, or .vorblant relative to the current folder without a profile folder.
std::filesystem::path data_dir_for(const std::optional<std::filesystem::path>& profile);
}  // namespace detail

}  // namespace vorblant::whisper
