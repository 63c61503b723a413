#include "recorder/mixdown.hpp"

#include <algorithm>

#include "audio_processing/resample.hpp"

namespace vorblant::recorder {

uint64_t resampled_length(size_t length, double ratio) {
  return audio_processing::saturating_count(static_cast<double>(length) / ratio);
}

uint64_t system_frames(size_t mono_length, uint32_t system_rate, uint32_t mic_rate) {
  if (system_rate == mic_rate || mono_length == 0) return mono_length;
  return resampled_length(mono_length, static_cast<double>(system_rate) / static_cast<double>(mic_rate));
}

namespace {

// The value a linear resampler gives at output index j. Computed where it is needed, so the
// mix never holds a resampled copy of the whole system signal. (Signed indices: positions stay
// far below 2^63, and signed conversions are single instructions.)
inline float resampled_at(std::span<const float> mono, int64_t j, double ratio) {
  const double p = static_cast<double>(j) * ratio;
  const auto i = static_cast<int64_t>(p);
  const auto size = static_cast<int64_t>(mono.size());
  const double a = i < size ? mono[static_cast<size_t>(i)] : 0.0;
  const double b = i + 1 < size ? mono[static_cast<size_t>(i) + 1] : 0.0;
  return static_cast<float>(a + (b - a) * (p - static_cast<double>(i)));
}

inline float clamp_unit(float v) {
  if (v < -1.0f) return -1.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

}  // namespace

void mix_into(std::span<float> mic, uint16_t mic_channels, uint32_t mic_rate,
              std::span<const float> mono, uint32_t system_rate) {
  if (mic_channels == 0) return;
  const bool same_rate = system_rate == mic_rate || mono.empty();
  const double ratio = static_cast<double>(system_rate) / static_cast<double>(mic_rate);
  const uint64_t available = system_frames(mono.size(), system_rate, mic_rate);
  const size_t frames = (mic.size() + mic_channels - 1) / mic_channels;
  const size_t mixed = static_cast<size_t>(std::min<uint64_t>(frames, available));
  auto add = [&](size_t f, float s) {
    const size_t end = std::min(mic.size(), (f + 1) * mic_channels);
    for (size_t k = f * mic_channels; k < end; ++k) mic[k] = clamp_unit(mic[k] + s);
  };
  if (same_rate) {
    for (size_t f = 0; f < mixed; ++f) add(f, mono[f] * kSystemGain);
  } else {
    for (size_t f = 0; f < mixed; ++f) {
      add(f, resampled_at(mono, static_cast<int64_t>(f), ratio) * kSystemGain);
    }
  }
  for (size_t f = mixed; f < frames; ++f) add(f, 0.0f);
}

}  // namespace vorblant::recorder
