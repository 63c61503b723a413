#pragma once
// Beginning, pausing, resuming and ending the one recording the process holds at a time.
#include <filesystem>
#include <memory>

#include "lib/app_state.hpp"
#include "platform/audio_host.hpp"
#include "platform/result.hpp"

namespace vorblant {

// Builds and starts a recorder for the chosen devices. Fails with "Aufnahme läuft bereits."
// or the recorder's text.
Result<void> start_recording(AppState& state, platform::AudioHost& host);

// Fails with "Keine laufende Aufnahme.", "Aufnahme ist bereits pausiert." or the recorder's text.
Result<void> pause_recording(AppState& state);

// Fails with "Keine laufende Aufnahme.", "Aufnahme ist nicht pausiert." or the recorder's text.
Result<void> resume_recording(AppState& state);

// A stopped recording, as it lies on the disk.
struct KeptRecording {
  // In the recordings folder; the temporary WAV when no copy could be made there.
  std::filesystem::path path;
  // Not a sample was captured: nothing was kept, and the header-only file at `path` is the
  // caller's to remove once it is done with it.
  bool empty = false;
};

// Stops the recorder and keeps its WAV in the recordings folder: written to the temporary
// folder and copied (the temporary file goes once the copy is on the disk), or written there
// straight when the temporary folder can't take it. When no copy can be made the temporary
// WAV is kept, and a warning names it. Fails with the text of Recorder::stop. Throws nothing:
// memory running out costs no audio that was captured.
Result<KeptRecording> stop_and_keep_recording(std::unique_ptr<recorder::Recorder> recorder);

}  // namespace vorblant
