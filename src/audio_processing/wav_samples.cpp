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

// Conversions as function objects, so that they are inlined into the folding loop.
struct AsIs {
  template <typename T>
  T operator()(T x) const {
    return x;
  }
};
struct Scaled {
  float operator()(std::int16_t s) const { return i16_to_f32(s); }
};

// Each frame's samples, converted, added in `Sum` arithmetic from zero in their order and divided
// by the channel count. Frame k is written only after it was read, so `out` may be the input.
template <typename Sum, typename In, typename Out, typename Convert>
std::size_t fold(std::span<const In> samples, std::uint16_t channels, std::span<Out> out, Convert convert) {
  if (channels == 0) channels = 1;  // outside the contract; never divide by zero
  const Sum divisor = static_cast<Sum>(channels);
  const In* s = samples.data();
  std::size_t k = 0;
  if (channels == 2) {
    // Stereo, the usual case, without the inner loop: the same additions in the same order.
    for (const std::size_t whole = samples.size() / 2; k < whole; ++k, s += 2) {
      out[k] = static_cast<Out>((Sum{} + static_cast<Sum>(convert(s[0])) + static_cast<Sum>(convert(s[1]))) / Sum{2});
    }
  }
  for (std::size_t i = k * channels; i < samples.size(); i += channels, ++k) {
    const std::size_t end = std::min(samples.size(), i + channels);
    Sum sum{};
    for (std::size_t j = i; j < end; ++j) sum += static_cast<Sum>(convert(samples[j]));
    out[k] = static_cast<Out>(sum / divisor);
  }
  return k;
}

template <typename Sum, typename T>
std::vector<T> fold_list(std::span<const T> samples, std::uint16_t channels) {
  std::vector<T> out(frames_of(samples.size(), channels == 0 ? 1 : channels));
  fold<Sum>(samples, channels, std::span<T>(out), AsIs{});
  return out;
}

}  // namespace

std::vector<float> read_f32_samples(platform::WavReader& reader) {
  return read_all<float>(reader, [](platform::WavReader& r) { return r.read_f32(); }, AsIs{});
}

std::vector<std::int16_t> read_i16_samples(platform::WavReader& reader) {
  return read_all<std::int16_t>(reader, [](platform::WavReader& r) { return r.read_i16(); }, AsIs{});
}

std::vector<float> read_i16_samples_as_f32(platform::WavReader& reader) {
  return read_all<float>(reader, [](platform::WavReader& r) { return r.read_i16(); }, Scaled{});
}

std::size_t downmix_to_mono(std::span<const float> samples, std::uint16_t channels, std::span<float> out) {
  return fold<float>(samples, channels, out, AsIs{});
}

std::size_t downmix_i16_to_mono(std::span<const std::int16_t> samples, std::uint16_t channels,
                                std::span<std::int16_t> out) {
  return fold<std::int32_t>(samples, channels, out, AsIs{});
}

std::size_t scaled_i16_to_mono(std::span<const std::int16_t> samples, std::uint16_t channels,
                               std::span<float> out) {
  if (channels > 1) return fold<float>(samples, channels, out, Scaled{});
  std::transform(samples.begin(), samples.end(), out.begin(), Scaled{});
  return samples.size();
}

std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels) {
  return fold_list<float>(samples, channels);
}

std::vector<std::int16_t> downmix_i16_to_mono(std::span<const std::int16_t> samples,
                                              std::uint16_t channels) {
  return fold_list<std::int32_t>(samples, channels);
}

}  // namespace vorblant::audio_processing
