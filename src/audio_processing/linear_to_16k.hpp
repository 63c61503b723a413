#pragma once
// Linear interpolation to 16 kHz over input that arrives block by block.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio_processing/resample.hpp"

namespace vorblant::audio_processing {

// Output i lies at the input position pos = i * step, step = source rate / 16000 (64-bit float),
// and is made from the samples at floor(pos) and floor(pos) + 1, a sample past the end counting
// as 0. n input samples give floor(n / step) outputs. Each output goes to
// emit(a, b, pos - floor(pos)) as soon as both of its samples are known and it is sure to exist;
// the caller turns the three into a sample in its own arithmetic. Blocks of any size, split
// anywhere, give the same outputs as the whole input at once.
template <typename T>
class LinearTo16k {
 public:
  // A rate of 0 gives no output: without a rate there is no time base.
  explicit LinearTo16k(uint32_t source_rate)
      : step_(static_cast<double>(source_rate) / static_cast<double>(kTargetRate)) {}

  template <typename Emit>
  void add(std::span<const T> samples, Emit&& emit) {
    if (!(step_ > 0.0)) return;
    window_.insert(window_.end(), samples.begin(), samples.end());
    const uint64_t total = first_ + window_.size();
    // The count only grows with the input, so an output below the count so far always exists.
    const uint64_t known = saturating_count(std::floor(static_cast<double>(total) / step_));
    for (; next_ < known; ++next_) {
      const auto [idx, frac] = position(next_);
      if (idx + 1 >= total) break;  // its second sample is still to come
      emit(window_[idx - first_], window_[idx + 1 - first_], frac);
    }
    // Later outputs start no earlier than the next one.
    const uint64_t needed = std::min(total, position(next_).idx);
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(needed - first_));
    first_ = needed;
  }

  // The outputs still owed once the input has ended.
  template <typename Emit>
  void finish(Emit&& emit) {
    if (!(step_ > 0.0)) return;
    const uint64_t total = first_ + window_.size();
    const uint64_t count = saturating_count(std::floor(static_cast<double>(total) / step_));
    const auto sample = [&](uint64_t i) { return i < total ? window_[i - first_] : T{}; };
    for (; next_ < count; ++next_) {
      const auto [idx, frac] = position(next_);
      emit(sample(idx), sample(idx + 1), frac);
    }
  }

 private:
  struct Position {
    uint64_t idx;  // the first of the two samples
    double frac;   // how far past it the output lies
  };
  Position position(uint64_t output) const {
    const double pos = static_cast<double>(output) * step_;
    const double whole = std::floor(pos);
    return {saturating_count(whole), pos - whole};
  }

  double step_;
  std::vector<T> window_;  // input from sample first_ on
  uint64_t first_ = 0;
  uint64_t next_ = 0;  // the next output
};

}  // namespace vorblant::audio_processing
