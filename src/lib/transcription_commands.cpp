#include "lib/transcription_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "lib/path_text.hpp"
#include "lib/recording_commands.hpp"
#include "platform/exception_text.hpp"
#include "platform/logging.hpp"
#include "recorder/recorder.hpp"
#include "whisper/hallucination.hpp"
#include "whisper/storage.hpp"
#include "whisper/transcribe.hpp"

namespace vorblant {
namespace {

namespace fs = std::filesystem;

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The model lock is held for the whole transcription: transcriptions never overlap, and a
// finished download waits to become current until this one is done. A transcription that
// throws (memory running out) gives its text back under the lock, so the lock stays usable.
Result<std::string> transcribe_with_current_model(AppState& state, const fs::path& wav) {
  auto model = state.whisper_model.lock();
  try {
    return whisper::transcribe(*model, wav);
  } catch (const std::exception& e) {
    return err(platform::exception_text(e));
  }
}

// An accepted text: the transcript is written and the audio is no longer needed. When the
// transcript can't be written, the recording is the only copy of what was said, so it stays.
void keep_transcript(EventSink& events, const fs::path& recording, const std::string& text) {
  auto saved = whisper::save_transcript(recording, text);
  if (!saved) {
    log::lib().warn("Transkript nicht gespeichert ({}); die Aufnahme bleibt erhalten: {}", saved.error(),
                    path_text(recording));
    return;
  }
  (void)events.emit("transcript-saved", path_text(*saved));
  remove_quietly(recording);
}

// Canonical form of a recording that may be transcribed again; none when it doesn't exist or
// lies anywhere but directly in the recordings folder, unless stop_recording answered it.
std::optional<fs::path> resolve_kept_recording(AppState& state, const std::string& wav_path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(fs::path(wav_path), ec);
  if (ec) return std::nullopt;
  fs::path folder = fs::canonical(whisper::recordings_dir(), ec);
  if (!ec && resolved.parent_path() == folder) return resolved;
  auto answered = state.temporary_recordings.lock();
  if (std::find(answered->begin(), answered->end(), resolved) != answered->end()) return resolved;
  return std::nullopt;
}

// A recording that stays in the temporary folder for a retry of its transcription.
void remember_temporary(AppState& state, const fs::path& wav) {
  std::error_code ec;
  fs::path resolved = fs::canonical(wav, ec);
  if (ec) return;
  auto answered = state.temporary_recordings.lock();
  if (std::find(answered->begin(), answered->end(), resolved) == answered->end()) answered->push_back(resolved);
}

void forget_temporary(AppState& state, const fs::path& wav) {
  auto answered = state.temporary_recordings.lock();
  answered->erase(std::remove(answered->begin(), answered->end(), wav), answered->end());
}

// From the kept recording on: transcription, hallucination check, transcript.
Result<nlohmann::json> transcribe_kept(AppState& state, EventSink& events, const KeptRecording& kept, bool dual) {
  const fs::path& wav = kept.path;
  (void)events.emit("transcribe-status", "Transkribiere…");
  auto text = transcribe_with_current_model(state, wav);
  if (kept.empty) remove_quietly(wav);  // nothing was captured, so there is nothing to keep
  if (!text) return err(text.error());

  bool hallucination = whisper::is_hallucination(*text);
  if (!hallucination) {
    keep_transcript(events, wav, *text);
  } else if (!kept.empty && wav.parent_path() != whisper::recordings_dir()) {
    remember_temporary(state, wav);
  }
  return nlohmann::json{
      {"text", *text}, {"wav_path", path_text(wav)}, {"hallucination", hallucination}, {"dual_stream", dual}};
}

}  // namespace

Result<nlohmann::json> stop_recording(AppState& state, EventSink& events) {
  auto recording = state.is_recording.lock();
  if (!*recording) return err("Keine laufende Aufnahme.");
  std::unique_ptr<recorder::Recorder> recorder = std::move(*state.recorder.lock());
  if (!recorder) return err("Recorder nicht initialisiert.");
  bool dual = recorder->dual();

  auto kept = stop_and_keep_recording(std::move(recorder));
  *recording = false;
  *state.is_paused.lock() = false;
  if (!kept) return err(kept.error());
  try {
    return transcribe_kept(state, events, *kept, dual);
  } catch (const std::exception& e) {
    // The state is idle already; the flag is given back unpoisoned before the answer is made.
    recording.release();
    if (kept->empty) {
      remove_quietly(kept->path);
      return err(platform::exception_text(e));
    }
    return err(platform::exception_text(e) + "; die Aufnahme bleibt erhalten: " + path_text(kept->path));
  }
}

Result<nlohmann::json> retranscribe_recording(AppState& state, EventSink& events, const std::string& wav_path) {
  std::optional<fs::path> recording = resolve_kept_recording(state, wav_path);
  if (!recording) return err("Aufnahme nicht mehr gefunden: " + wav_path);

  (void)events.emit("transcribe-status", "Transkribiere erneut…");
  auto text = transcribe_with_current_model(state, *recording);
  if (!text) return err(text.error());

  bool hallucination = whisper::is_hallucination(*text);
  if (!hallucination) {
    keep_transcript(events, *recording, *text);
    if (!fs::exists(*recording)) forget_temporary(state, *recording);
  }
  return nlohmann::json{{"text", *text}, {"wav_path", wav_path}, {"hallucination", hallucination}};
}

}  // namespace vorblant
