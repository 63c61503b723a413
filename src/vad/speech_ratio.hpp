#pragma once
// Share of a WAV file's 30 ms frames that the voice-activity detector hears as speech.
#include <filesystem>

namespace vorblant::vad {

// Voiced frames / frames, from 0.0 to 1.0, at 16 kHz mono with detector mode 0. Never fails:
// a file that can't be opened, or holds less than one frame of readable audio, gives 1.0.
float speech_ratio(const std::filesystem::path& path);

}  // namespace vorblant::vad
