#pragma once
// Share of a WAV file's 30 ms frames that the voice-activity detector hears as speech.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio_processing/linear_to_16k.hpp"
#include "audio_processing/mono_source.hpp"
#include "platform/wav_reader.hpp"

struct Fvad;

namespace vorblant::vad {

// Voiced frames / frames, from 0.0 to 1.0, at 16 kHz mono with detector mode 0. Never fails:
// a file that can't be opened, or holds less than one frame of readable audio, gives 1.0.
float speech_ratio(const std::filesystem::path& path);

// What speech_ratio gives for a file the WAV reader refused: 1.0, after its warning.
float unreadable_file_ratio(const std::string& reader_error);

// What the detector hears of a file: its samples as 16-bit mono (integer files folded in
// integers, float files folded, then scaled by 32767 and truncated), brought to 16 kHz by linear
// interpolation; made from the file's blocks as audio_processing::WavMonoSource reads them.
class VadInput {
 public:
  explicit VadInput(const platform::WavSpec& spec);
  // Appends to `out` the 16 kHz samples that `block` completes. A block that starts the file
  // starts over.
  void add(const audio_processing::WavBlock& block, std::vector<std::int16_t>& out);
  // Appends the samples still owed once the file has ended.
  void finish(std::vector<std::int16_t>& out);

 private:
  platform::WavSpec spec_;
  audio_processing::LinearTo16k<std::int16_t> linear_;
  // Rates that are whole multiples of 16 kHz: samples in so far, outputs taken, and the sample
  // of the next output when it came in an earlier block.
  std::uint64_t received_ = 0;
  std::uint64_t taken_ = 0;
  std::int16_t held_ = 0;
  std::vector<std::int16_t> mono_;  // the block as 16-bit mono; reused
};

// speech_ratio of a file whose blocks someone else reads (the transcription reads the file once
// for both): every block of the file in order, then the ratio. Frames are classified as they
// fill, so the file is never held whole.
class SpeechMeter {
 public:
  explicit SpeechMeter(const platform::WavSpec& spec);
  ~SpeechMeter();

  // A block that starts the file starts the measurement over.
  void add(const audio_processing::WavBlock& block);
  // The ratio, logged as speech_ratio logs it.
  float finish();

 private:
  struct FvadDeleter {
    void operator()(Fvad* detector) const;
  };

  void classify(std::span<const std::int16_t> samples);

  VadInput input_;
  std::vector<std::int16_t> heard_;  // the 16 kHz samples of one block; reused
  std::vector<std::int16_t> frame_;  // the frame being filled
  std::size_t filled_ = 0;
  std::unique_ptr<Fvad, FvadDeleter> detector_;
  bool no_detector_ = false;
  std::uint32_t frames_ = 0;
  std::uint32_t voiced_ = 0;
};

}  // namespace vorblant::vad
