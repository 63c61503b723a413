#include "audio_processing/wav_samples.hpp"

#include <algorithm>

namespace vorblant::audio_processing {
namespace {

// The list is sized once, on the first sample that arrives, so a file of the wrong format
// costs no allocation and a long recording is not grown by doubling.
template <typename T, typename Read, typename Convert>
std::vector<T> read_all(platform::WavReader& reader, Read read, Convert convert) {
  std::vector<T> out;
  while (reader.samples_tried() < reader.len()) {
    auto sample = read(reader);
    if (!sample) continue;
    if (out.capacity() == 0) out.reserve(reader.len() - reader.samples_tried() + 1);
    out.push_back(convert(*sample));
  }
  return out;
}

std::size_t frames_of(std::size_t n, std::uint16_t channels) { return (n + channels - 1) / channels; }

}  // namespace

std::vector<float> read_f32_samples(platform::WavReader& reader) {
  return read_all<float>(reader, [](platform::WavReader& r) { return r.read_f32(); },
                         [](float x) { return x; });
}

std::vector<std::int16_t> read_i16_samples(platform::WavReader& reader) {
  return read_all<std::int16_t>(reader, [](platform::WavReader& r) { return r.read_i16(); },
                                [](std::int16_t s) { return s; });
}

std::vector<float> read_i16_samples_as_f32(platform::WavReader& reader) {
  return read_all<float>(reader, [](platform::WavReader& r) { return r.read_i16(); },
                         [](std::int16_t s) { return static_cast<float>(s) / 32767.0f; });
}

std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels) {
  if (channels == 0) channels = 1;  // outside the contract; never divide by zero
  std::vector<float> out;
  out.reserve(frames_of(samples.size(), channels));
  const float divisor = static_cast<float>(channels);
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    const std::size_t end = std::min(samples.size(), i + channels);
    float sum = 0.0f;
    for (std::size_t k = i; k < end; ++k) sum += samples[k];
    out.push_back(sum / divisor);
  }
  return out;
}

std::vector<std::int16_t> downmix_i16_to_mono(std::span<const std::int16_t> samples,
                                              std::uint16_t channels) {
  if (channels == 0) channels = 1;
  std::vector<std::int16_t> out;
  out.reserve(frames_of(samples.size(), channels));
  const std::int32_t divisor = channels;
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    const std::size_t end = std::min(samples.size(), i + channels);
    std::int32_t sum = 0;
    for (std::size_t k = i; k < end; ++k) sum += samples[k];
    out.push_back(static_cast<std::int16_t>(sum / divisor));
  }
  return out;
}

}  // namespace vorblant::audio_processing
