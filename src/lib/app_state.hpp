#pragma once
// The one shared application state. Each field sits in a mutex of its own; a thread that
// holds several takes them in this order: is_recording, audio_input, system_audio_device,
// is_paused, recorder, whisper_model, temporary_recordings.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/guarded.hpp"
#include "whisper/model.hpp"

namespace vorblant::recorder {
class Recorder;
}

namespace vorblant {

struct AppState {
  explicit AppState(whisper::WhisperModelState model);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  Guarded<whisper::WhisperModelState> whisper_model;
  Guarded<std::optional<std::string>> audio_input;
  Guarded<std::optional<std::string>> system_audio_device;
  Guarded<std::unique_ptr<recorder::Recorder>> recorder;  // empty: no recording in progress
  Guarded<bool> is_recording{false};
  Guarded<bool> is_paused{false};
  // Recordings that stop_recording answered in the temporary folder (no copy could be kept in
  // the recordings folder), by canonical path: retranscribe_recording takes these as well.
  Guarded<std::vector<std::filesystem::path>> temporary_recordings;
  // The model size being downloaded; none while no download runs. Taken alone, never with
  // another of these locks.
  Guarded<std::optional<std::string>> model_download;
};

// How AppState is shared: the framework's managed state, commands, the download thread.
using SharedAppState = std::shared_ptr<AppState>;

}  // namespace vorblant
