#pragma once
// Band-limited interpolation with a windowed-sinc filter over fixed-size input blocks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio_processing/resample.hpp"
#include "platform/result.hpp"

namespace vorblant::audio_processing {

// How the sinc resampler is built. The defaults are the ones resample_to_16k uses.
struct SincSettings {
  uint32_t input_rate = 0;
  uint32_t output_rate = kTargetRate;
  std::size_t sinc_len = 256;              // taps, in input samples
  float f_cutoff = 0.95f;                  // of the Nyquist frequency of the lower rate
  std::size_t oversampling_factor = 128;   // filter phases between two input samples
  std::size_t block_size = kResampleBlock; // input samples per call of process
};

// The filter tables and the phase schedule of one resampler.
struct SincFilters;

// Filter: sinc times a squared four-term Blackman-Harris window, with linear interpolation
// between the two nearest phases. Output sample m stands for the input at time
// m * input_rate / output_rate - sinc_len / 2 (in input samples): the filter's delay is half its
// length, and the history before the first block is silence.
class SincResampler final : public BlockResampler {
 public:
  // Refuses settings it can't run: a ratio that is not a positive finite number, a length that
  // is not a positive multiple of 8, no phases or an empty block.
  static Result<std::unique_ptr<SincResampler>> create(const SincSettings& settings);

  Result<std::vector<float>> process(std::span<const float> block) override;

  ~SincResampler() override;

 private:
  SincResampler(const SincSettings& settings, std::unique_ptr<SincFilters> filters);

  SincSettings settings_;
  std::unique_ptr<SincFilters> filters_;
  std::vector<float> buffer_;  // sinc_len - 1 samples of history, then one block
  // Position of the next output in input samples, kept exactly as a whole number counted from
  // the start of the next block plus a fraction in steps of the schedule's period.
  int64_t next_whole_ = 0;
  uint64_t next_part_ = 0;
};

// For tests and benchmarks: run the portable kernel even where the processor offers a wider one.
void use_baseline_kernel(bool on);

}  // namespace vorblant::audio_processing
