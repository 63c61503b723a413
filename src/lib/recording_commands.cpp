#include "lib/recording_commands.hpp"

#include "recorder/recorder.hpp"
#include "whisper/model.hpp"

namespace vorblant {
namespace {

constexpr const char* kNotRecording = "Keine laufende Aufnahme.";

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

}  // namespace vorblant
