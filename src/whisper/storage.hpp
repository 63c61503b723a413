#pragma once
// Keeping recordings and transcripts in ~/.vorblant/recordings and ~/.vorblant/transcripts,
// named by the local time of saving ("%Y-%m-%d_%H-%M-%S").
#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace vorblant::whisper {

// Both write new files only this user may read, and never leave one half-written: a copy or
// transcript that fails (a full disk) is removed again, and a file of the same name is kept.

// Copies the WAV file to recordings/<stamp>.wav and answers the copy's path.
Result<std::filesystem::path> save_recording(const std::filesystem::path& source);

// Where a recording goes straight into the recordings folder (created if need be), when no
// temporary file could take it: recordings/<stamp>.wav.
Result<std::filesystem::path> new_recording_path();

// Writes text to transcripts/<stamp>_<stem of wav_path>.txt and answers its path.
Result<std::filesystem::path> save_transcript(const std::filesystem::path& wav_path, std::string_view text);

namespace detail {
// The same with the data folder and the moment of saving given, for tests.
Result<std::filesystem::path> save_recording(const std::filesystem::path& data_dir,
                                             const std::filesystem::path& source,
                                             std::chrono::system_clock::time_point now);
Result<std::filesystem::path> new_recording_path(const std::filesystem::path& data_dir,
                                                 std::chrono::system_clock::time_point now);
Result<std::filesystem::path> save_transcript(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& wav_path, std::string_view text,
                                              std::chrono::system_clock::time_point now);
}  // namespace detail

}  // namespace vorblant::whisper
