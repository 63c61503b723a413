#pragma once
// Ending a recording and carrying it through to a transcript, and transcribing a kept
// recording again after its text was judged a hallucination.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/app_state.hpp"
#include "platform/event_sink.hpp"
#include "platform/guarded.hpp"
#include "platform/result.hpp"

namespace vorblant {

// A stopped recording: the WAV file the stop wrote, and the one kept in the recordings folder
// (the same file when it was written there, or when no copy could be made there).
struct StoppedRecording {
  std::filesystem::path wav;
  std::filesystem::path kept;
  bool dual = false;
};

// Stops the recorder and keeps its WAV, without transcribing it. The caller holds the
// recording flag, which this sets false (and the pause flag with it).
Result<StoppedRecording> stop_and_keep(AppState& state, Guarded<bool>::Lock& recording);

// Stops the recorder, keeps a copy of the WAV, transcribes and saves an accepted transcript.
// Answers TranscriptionResult {"text", "wav_path", "hallucination", "dual_stream"}. Holds the
// recording flag to the end, so nothing else records, pauses or stops meanwhile.
Result<nlohmann::json> stop_recording(AppState& state, EventSink& events);

// Transcribes a kept recording (a file directly in the recordings folder) again. Answers
// {"text", "wav_path", "hallucination"}, "wav_path" being the argument as given.
Result<nlohmann::json> retranscribe_recording(AppState& state, EventSink& events, const std::string& wav_path);

}  // namespace vorblant
