#pragma once
// Samples of a WAV file as plain lists, and folding interleaved channels into one.
// None of these log or fail: a sample that can't be read is left out.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/wav_reader.hpp"

namespace vorblant::audio_processing {

// Every remaining sample of the reader as stored 32-bit floats (other formats give nothing).
std::vector<float> read_f32_samples(platform::WavReader& reader);

// How read_i16_samples_as_f32 scales a 16-bit sample.
inline float i16_to_f32(std::int16_t s) { return static_cast<float>(s) / 32767.0f; }

// Every remaining sample of the reader as 16-bit integers (16-bit files; 8-bit files as byte - 128).
std::vector<std::int16_t> read_i16_samples(platform::WavReader& reader);

// As read_i16_samples, each value divided by 32767 (so 32767 is 1.0 and -32768 is -1.0000305).
std::vector<float> read_i16_samples_as_f32(platform::WavReader& reader);

// One float per frame of `channels` interleaved samples: the frame's sum divided by `channels`,
// also for a shorter last frame. Gives ceil(n / channels) samples.
std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels);

// Same grouping in integers: the frame's sum divided by `channels`, truncated toward zero.
std::vector<std::int16_t> downmix_i16_to_mono(std::span<const std::int16_t> samples,
                                              std::uint16_t channels);

// The same two foldings into the front of `out`, which must hold ceil(n / channels) samples and
// may be the input itself (block-wise callers fold in place). Returns that count.
std::size_t downmix_to_mono(std::span<const float> samples, std::uint16_t channels, std::span<float> out);
std::size_t downmix_i16_to_mono(std::span<const std::int16_t> samples, std::uint16_t channels,
                                std::span<std::int16_t> out);

// What the transcription makes of 16-bit samples: each scaled as read_i16_samples_as_f32 scales
// it, then, for several channels, folded as downmix_to_mono folds, into the front of `out`
// (ceil(n / channels) samples) without a list of the scaled samples. Returns that count.
std::size_t scaled_i16_to_mono(std::span<const std::int16_t> samples, std::uint16_t channels,
                               std::span<float> out);

}  // namespace vorblant::audio_processing
