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

}  // namespace vorblant::audio_processing
