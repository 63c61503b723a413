#pragma once
// Beginning, pausing and resuming the one recording the process holds at a time.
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

}  // namespace vorblant
