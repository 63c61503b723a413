#pragma once
// The end of the program while a recording runs: the window closed, or a logout's signal.
#include <filesystem>
#include <optional>

#include "lib/app_state.hpp"
#include "platform/result.hpp"

namespace vorblant {

// Stops a recording still running or paused and keeps its WAV where stop_recording keeps
// it, without transcribing it; logs the file it is in. Answers that file, nothing when no
// recording ran, or the text of a recording that could not be saved.
Result<std::optional<std::filesystem::path>> keep_recording_at_exit(AppState& state);

}  // namespace vorblant
