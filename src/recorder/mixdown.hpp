#pragma once
// The arithmetic of the mix-down: system audio brought to the microphone's rate and added under
// every microphone channel, and the conversion to 16-bit samples.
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

// Adds `mono` (one channel at `system_rate`), resampled linearly to `mic_rate` and scaled by
// kSystemGain, under every channel of `mic` in place and clamps each sum to [-1, 1]. Frames of
// `mic` past the end of the resampled signal are only clamped; system audio past the
// microphone's end is dropped.
void mix_into(std::span<float> mic, uint16_t mic_channels, uint32_t mic_rate,
              std::span<const float> mono, uint32_t system_rate);

// x × 32767 in 32-bit float, clamped to the 16-bit range and truncated toward zero; NaN gives 0.
inline int16_t to_pcm16(float x) {
  float v = x * 32767.0f;
  if (v != v) return 0;
  if (v < -32768.0f) v = -32768.0f;
  if (v > 32767.0f) v = 32767.0f;
  return static_cast<int16_t>(v);
}

}  // namespace vorblant::recorder
