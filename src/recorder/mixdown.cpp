/*
 * Computes the recording's samples on demand from two borrowed buffers, which must outlive the
 * MixedSamples object. The constructor fixes the lengths and the rate ratio; read then walks the
 * requested range frame by frame and takes the system's share from system_at, which interpolates
 * between values of mono_at. Reads may start at any sample, but with multichannel system audio
 * they move a shared window, so one object can't serve two threads at once.
 */
#include "recorder/mixdown.hpp"

#include <algorithm>

#include "audio_processing/resample.hpp"
#include "audio_processing/wav_samples.hpp"

namespace vorblant::recorder {

uint64_t resampled_length(size_t length, double ratio) {
  return audio_processing::saturating_count(static_cast<double>(length) / ratio);
}

uint64_t system_frames(size_t mono_length, uint32_t system_rate, uint32_t mic_rate) {
  if (system_rate == mic_rate || mono_length == 0) return mono_length;
  return resampled_length(mono_length, static_cast<double>(system_rate) / static_cast<double>(mic_rate));
}

namespace {

inline float clamp_unit(float v) {
  if (v < -1.0f) return -1.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

uint64_t saturating_product(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

MixedSamples::MixedSamples(const MixInput& input) : in_(input) {
  size_ = in_.mic.size();
  mix_ = !in_.system.empty() && in_.mic_channels > 0;
  if (!mix_) return;
  const uint16_t channels = in_.system_channels > 1 ? in_.system_channels : 1;
  // Rounds up, so a cut-off last frame still counts: 7 stereo samples give 4 frames.
  mono_length_ = (in_.system.size() + channels - 1) / channels;
  same_rate_ = in_.system_rate == in_.mic_rate;
  ratio_ = static_cast<double>(in_.system_rate) / static_cast<double>(in_.mic_rate);
  const uint64_t available = system_frames(mono_length_, in_.system_rate, in_.mic_rate);
  if (in_.run_to_system_end && available > in_.mic.size() / in_.mic_channels) {
    size_ = saturating_product(available, in_.mic_channels);
  }
  // System audio is added up to the shorter of the two lengths; a partial last microphone frame
  // counts as one.
  const uint64_t frames = (size_ + in_.mic_channels - 1) / in_.mic_channels;
  mixed_frames_ = std::min(frames, available);
}

float MixedSamples::mono_at(uint64_t i) {
  if (in_.system_channels <= 1) return in_.system[i];
  // A step back refills too: when the microphone's rate is higher, fetching i + 1 can move the
  // window past i, which the next frame may still need.
  if (i < window_start_ || i - window_start_ >= window_count_) {
    // Folded a window of whole frames at a time: each frame's sum is the one a fold of the
    // whole signal gives.
    const uint64_t count = std::min<uint64_t>(window_.size(), mono_length_ - i);
    const uint64_t first = i * in_.system_channels;
    const auto part = in_.system.subspan(first, std::min<uint64_t>(count * in_.system_channels, in_.system.size() - first));
    audio_processing::downmix_to_mono(part, in_.system_channels, std::span<float>(window_.data(), count));
    window_start_ = i;
    window_count_ = count;
  }
  return window_[i - window_start_];
}

// Linear interpolation in 64-bit float at position frame × ratio, with 0 past the signal's end.
// (Signed indices: positions stay far below 2^63, and signed conversions are single instructions.)
float MixedSamples::system_at(uint64_t frame) {
  // At equal rates mixed_frames_ is at most mono_length_, so the index needs no bounds check here.
  if (same_rate_) return mono_at(frame);
  // With 48000 Hz over 32000 Hz the ratio is 1.5: frame 3 lies at 4.5, halfway between samples 4
  // and 5.
  const double p = static_cast<double>(static_cast<int64_t>(frame)) * ratio_;
  const auto i = static_cast<int64_t>(p);
  const auto size = static_cast<int64_t>(mono_length_);
  const double a = i < size ? mono_at(static_cast<uint64_t>(i)) : 0.0;
  const double b = i + 1 < size ? mono_at(static_cast<uint64_t>(i) + 1) : 0.0;
  return static_cast<float>(a + (b - a) * (p - static_cast<double>(i)));
}

size_t MixedSamples::read(uint64_t start, std::span<float> out) {
  if (start >= size_) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - start));
  const uint64_t mic_size = in_.mic.size();
  for (size_t j = 0; j < n;) {
    const uint64_t k = start + j;
    if (!mix_) {
      out[j] = in_.mic[k];
      ++j;
      continue;
    }
    // A start inside a frame works: stereo sample 3 belongs to frame 1, which ends at 4, so one
    // sample is written before frame 2 begins.
    const uint64_t frame = k / in_.mic_channels;
    const float s = frame < mixed_frames_ ? system_at(frame) * kSystemGain : 0.0f;
    // The rest of this frame's channels, as far as `out` reaches.
    const uint64_t frame_end = std::min<uint64_t>((frame + 1) * in_.mic_channels, start + n);
    for (uint64_t at = k; at < frame_end; ++at, ++j) {
      const float m = at < mic_size ? in_.mic[at] : 0.0f;
      out[j] = clamp_unit(m + s);
    }
  }
  return n;
}

}  // namespace vorblant::recorder
