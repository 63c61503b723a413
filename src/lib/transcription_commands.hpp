#pragma once
// Ending a recording and carrying it through to a transcript, and transcribing a kept
// recording again after its text was judged a hallucination.
#include <string>

#include <nlohmann/json.hpp>

#include "lib/app_state.hpp"
#include "platform/event_sink.hpp"
#include "platform/result.hpp"

namespace vorblant {

// Stops the recorder, keeps the WAV (stop_and_keep_recording), transcribes the kept file and
// saves an accepted transcript. An exception (memory running out) after the WAV is kept is
// answered as a text naming the file, with the state idle and no lock poisoned.
// Answers TranscriptionResult {"text", "wav_path", "hallucination", "dual_stream"}. Holds the
// recording flag to the end, so nothing else records, pauses or stops meanwhile.
Result<nlohmann::json> stop_recording(AppState& state, EventSink& events);

// Transcribes a kept recording (a file directly in the recordings folder, or a temporary WAV
// that stop_recording answered because no copy could be kept there) again. Answers
// {"text", "wav_path", "hallucination"}, "wav_path" being the argument as given.
Result<nlohmann::json> retranscribe_recording(AppState& state, EventSink& events, const std::string& wav_path);

}  // namespace vorblant
