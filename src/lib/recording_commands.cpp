#include "lib/recording_commands.hpp"

#include <system_error>

#include "lib/immediate_commands.hpp"
#include "lib/path_text.hpp"
#include "platform/exception_text.hpp"
#include "platform/logging.hpp"
#include "platform/wav_writer.hpp"
#include "recorder/recorder.hpp"
#include "whisper/model.hpp"
#include "whisper/storage.hpp"

namespace vorblant {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotRecording = "Keine laufende Aufnahme.";

void warn_not_copied(const std::string& reason, const fs::path& kept) noexcept {
  try {
    log::lib().warn("Aufnahme nicht in den Aufnahmeordner kopiert ({}); sie bleibt erhalten: {}", reason,
                    path_text(kept));
  } catch (...) {
  }
}

// Pause and resume differ only in the flag they expect and the recorder call they make. All
// three locks stay held to the end, so the flag and the streams change together.
Result<void> set_paused(AppState& state, bool paused_now, const char* wrong_state,
                        Result<void> (recorder::Recorder::*change)()) {
  auto recording = state.is_recording.lock();
  if (!*recording) return err(kNotRecording);
  auto paused = state.is_paused.lock();
  if (*paused == paused_now) return err(wrong_state);
  auto recorder = state.recorder.lock();
  if (*recorder) {
    if (auto changed = ((**recorder).*change)(); !changed) return err(changed.error());
  }
  *paused = paused_now;
  return {};
}

}  // namespace

Result<void> start_recording(AppState& state, platform::AudioHost& host) {
  // Held while the devices open, so a second start waits and then finds this recording.
  auto recording = state.is_recording.lock();
  if (*recording) return err("Aufnahme läuft bereits.");
  std::optional<std::string> mic = *state.audio_input.lock();
  std::optional<std::string> system = *state.system_audio_device.lock();
  system = system_audio_for_recording(host, std::move(system));

  auto created = recorder::Recorder::create(host, std::move(mic), std::move(system), whisper::recordings_dir());
  if (!created) return err(created.error());
  std::unique_ptr<recorder::Recorder> recorder = std::move(*created);
  if (auto started = recorder->start(); !started) return err(started.error());

  *state.recorder.lock() = std::move(recorder);
  *recording = true;
  return {};
}

Result<void> pause_recording(AppState& state) {
  return set_paused(state, true, "Aufnahme ist bereits pausiert.", &recorder::Recorder::pause);
}

Result<void> resume_recording(AppState& state) {
  return set_paused(state, false, "Aufnahme ist nicht pausiert.", &recorder::Recorder::resume);
}

Result<KeptRecording> stop_and_keep_recording(std::unique_ptr<recorder::Recorder> recorder) {
  const uint16_t channels = recorder->mic_channels();
  // Asked for only when the temporary folder could not take the recording, so a success
  // after it lies in the recordings folder already.
  bool straight_to_recordings = false;
  auto stopped = recorder::Recorder::stop(std::move(recorder), [&straight_to_recordings] {
    straight_to_recordings = true;
    return whisper::new_recording_path();
  });
  if (!stopped) return err(stopped.error());
  KeptRecording kept{std::move(*stopped), false};
  std::error_code ec;
  const auto size = fs::file_size(kept.path, ec);
  kept.empty = !ec && size <= platform::WavWriter::header_size(channels);
  if (kept.empty || straight_to_recordings) return kept;
  try {
    auto copy = whisper::save_recording(kept.path);
    if (!copy) {
      warn_not_copied(copy.error(), kept.path);
      return kept;
    }
    fs::remove(kept.path, ec);  // the copy is on the disk
    kept.path = std::move(*copy);
  } catch (const std::exception& e) {
    try {
      warn_not_copied(platform::exception_text(e), kept.path);
    } catch (...) {
    }
  }
  return kept;
}

}  // namespace vorblant
