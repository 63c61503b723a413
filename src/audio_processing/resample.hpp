#pragma once
// Bringing mono audio to the 16 kHz that the speech recognizer takes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/result.hpp"

namespace vorblant::audio_processing {

class MonoSource;

// The rate every transcription runs at.
inline constexpr uint32_t kTargetRate = 16000;

// Mono samples at `source_rate` brought to 16 kHz with the windowed-sinc resampler. Never fails:
// when the resampler can't be used it logs a warning and falls back to resample_linear.
// The output keeps the resampler's delay and is at most ceil(n * 16000 / source_rate) long.
std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t source_rate);

// The same, read from a source block by block to its end: the result is the one the source's
// samples give as a list, and the 16 kHz list is the only one of full length (reserved once, at
// the size the source's max_samples allows).
std::vector<float> resample_to_16k(MonoSource& source, uint32_t source_rate);

// The longest list resample_to_16k gives for n samples at `source_rate` (ceil(n * 16000 /
// source_rate), n itself at 16 kHz, 0 without a rate), so a caller can refuse a length before
// anything of that size is asked for.
std::size_t max_16k_length(std::size_t n, uint32_t source_rate);

// A sample count from a computed length: truncated toward zero, 0 for a negative length or
// not-a-number, the largest count for anything beyond it.
std::size_t saturating_count(double value);

// Plain linear interpolation of the whole input to 16 kHz; the fallback of resample_to_16k.
std::vector<float> resample_linear(std::span<const float> samples, uint32_t source_rate);

// Input samples per call of a block resampler.
inline constexpr std::size_t kResampleBlock = 4096;

// A resampler that turns fixed blocks of input into output, keeping its history between blocks.
class BlockResampler {
 public:
  virtual ~BlockResampler() = default;
  // The output that the next block of exactly kResampleBlock input samples yields; the count
  // varies from block to block.
  virtual Result<std::vector<float>> process(std::span<const float> block) = 0;
};

// Creates the resampler for one call of resample_to_16k_with, given the source rate.
using BlockResamplerFactory = std::function<Result<std::unique_ptr<BlockResampler>>(uint32_t source_rate)>;

// The block handling of resample_to_16k over a resampler of the caller's choice (tests use one
// that fails on purpose).
std::vector<float> resample_to_16k_with(std::span<const float> samples, uint32_t source_rate,
                                        const BlockResamplerFactory& make_resampler);
std::vector<float> resample_to_16k_with(MonoSource& source, uint32_t source_rate,
                                        const BlockResamplerFactory& make_resampler);

}  // namespace vorblant::audio_processing
