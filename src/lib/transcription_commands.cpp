#include "lib/transcription_commands.hpp"

#include <filesystem>
#include <system_error>

#include "lib/path_text.hpp"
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
// finished download waits to become current until this one is done.
Result<std::string> transcribe_with_current_model(AppState& state, const fs::path& wav) {
  auto model = state.whisper_model.lock();
  return whisper::transcribe(*model, wav);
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

// Canonical form of a kept recording; none when it doesn't exist or lies anywhere but
// directly in the recordings folder.
std::optional<fs::path> resolve_kept_recording(const std::string& wav_path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(fs::path(wav_path), ec);
  if (ec) return std::nullopt;
  fs::path folder = fs::canonical(whisper::data_dir() / "recordings", ec);
  if (ec || resolved.parent_path() != folder) return std::nullopt;
  return resolved;
}

}  // namespace

Result<StoppedRecording> stop_and_keep(AppState& state, Guarded<bool>::Lock& recording) {
  std::unique_ptr<recorder::Recorder> recorder = std::move(*state.recorder.lock());
  if (!recorder) return err("Recorder nicht initialisiert.");
  bool dual = recorder->dual();

  // When the temporary folder can't take the WAV, the recording goes straight to the
  // recordings folder: one free place is enough to keep it.
  const fs::path temporary = recorder->wav_path();
  auto stopped = recorder::Recorder::stop(std::move(recorder), [] { return whisper::new_recording_path(); });
  *recording = false;
  *state.is_paused.lock() = false;
  if (!stopped) return err(stopped.error());
  const fs::path wav = *stopped;

  // The recording is kept in the recordings folder; when no copy can be made there, the
  // temporary WAV is what is kept, and it stays.
  fs::path kept = wav;
  if (wav == temporary) {
    auto copy = whisper::save_recording(wav);
    if (copy) {
      kept = *copy;
    } else {
      log::lib().warn("Aufnahme nicht in den Aufnahmeordner kopiert ({}); sie bleibt erhalten: {}", copy.error(),
                      path_text(wav));
    }
  }
  return StoppedRecording{wav, kept, dual};
}

Result<nlohmann::json> stop_recording(AppState& state, EventSink& events) {
  auto recording = state.is_recording.lock();
  if (!*recording) return err("Keine laufende Aufnahme.");
  auto stopped = stop_and_keep(state, recording);
  if (!stopped) return err(stopped.error());
  const auto& [wav, kept, dual] = *stopped;

  (void)events.emit("transcribe-status", "Transkribiere…");
  auto text = transcribe_with_current_model(state, wav);
  if (!text) return err(text.error());
  if (kept != wav) remove_quietly(wav);

  bool hallucination = whisper::is_hallucination(*text);
  if (!hallucination) keep_transcript(events, kept, *text);
  return nlohmann::json{
      {"text", *text}, {"wav_path", path_text(kept)}, {"hallucination", hallucination}, {"dual_stream", dual}};
}

Result<nlohmann::json> retranscribe_recording(AppState& state, EventSink& events, const std::string& wav_path) {
  std::optional<fs::path> recording = resolve_kept_recording(wav_path);
  if (!recording) return err("Aufnahme nicht mehr gefunden: " + wav_path);

  (void)events.emit("transcribe-status", "Transkribiere erneut…");
  auto text = transcribe_with_current_model(state, *recording);
  if (!text) return err(text.error());

  bool hallucination = whisper::is_hallucination(*text);
  if (!hallucination) keep_transcript(events, *recording, *text);
  return nlohmann::json{{"text", *text}, {"wav_path", wav_path}, {"hallucination", hallucination}};
}

}  // namespace vorblant
