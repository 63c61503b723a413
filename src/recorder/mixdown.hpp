#pragma once
// The arithmetic of the mix-down: system audio brought to the microphone's rate and added under
// every microphone channel, and the conversion to 16-bit samples.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorblant::recorder {

inline constexpr float kSystemGain = 0.75f;

// Samples that linear resampling of `length` samples gives at `ratio` (source rate over target
// rate): the quotient truncated, saturating at the largest 64-bit value.
uint64_t resampled_length(size_t length, double ratio);

// Frames of `mono_length` system samples once brought to the microphone's rate.
uint64_t system_frames(size_t mono_length, uint32_t system_rate, uint32_t mic_rate);

// What a stop writes: the microphone's samples, with the system audio (any channel count)
// folded to one channel, resampled linearly to the microphone's rate, scaled by kSystemGain and
// added under every microphone channel, each sum clamped to [-1, 1]. Computed block by block
// straight from the two buffers, so a stop needs no memory that grows with the recording: at
// the end of an hour there may be none left.
struct MixInput {
  std::span<const float> mic;
  uint16_t mic_channels = 1;
  uint32_t mic_rate = 0;
  std::span<const float> system;  // empty: the microphone's samples as they are, unclamped
  uint16_t system_channels = 1;
  uint32_t system_rate = 0;
  // The microphone's stream ended early: the recording runs on to the end of the system track,
  // the microphone silent there.
  bool run_to_system_end = false;
};

class MixedSamples {
 public:
  explicit MixedSamples(const MixInput& input);

  // Samples (all channels) of the recording.
  uint64_t size() const { return size_; }
  // Fills `out` with the samples from `start` on, as far as there are any; gives their number.
  size_t read(uint64_t start, std::span<float> out);

 private:
  float mono_at(uint64_t i);  // system frame i folded to one channel
  float system_at(uint64_t frame);  // the system signal at a microphone frame, before the gain

  MixInput in_;
  bool mix_ = false;
  bool same_rate_ = true;
  double ratio_ = 1.0;
  uint64_t mono_length_ = 0;
  uint64_t mixed_frames_ = 0;  // microphone frames that get system audio added
  uint64_t size_ = 0;
  // System frames folded to one channel, a window at a time.
  std::array<float, 4096> window_{};
  uint64_t window_start_ = 0;
  uint64_t window_count_ = 0;
};

// x × 32767 in 32-bit float, clamped to the 16-bit range and truncated toward zero; NaN gives 0.
inline int16_t to_pcm16(float x) {
  float v = x * 32767.0f;
  if (v != v) return 0;
  if (v < -32768.0f) v = -32768.0f;
  if (v > 32767.0f) v = 32767.0f;
  return static_cast<int16_t>(v);
}

}  // namespace vorblant::recorder
