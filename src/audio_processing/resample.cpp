/*
 * Brings mono samples to 16 kHz block by block. Lists are wrapped in a SpanSource, so they take
 * the same path as files: copied unchanged if already at 16 kHz, otherwise sent in blocks of
 * exactly kResampleBlock through the resampler the factory makes. If that resampler cannot be made
 * or fails on a full block, the source is restarted and linear interpolation does the whole input.
 */
#include "audio_processing/resample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio_processing/linear_to_16k.hpp"
#include "audio_processing/mono_source.hpp"
#include "audio_processing/sinc_resampler.hpp"
#include "platform/logging.hpp"

namespace vorblant::audio_processing {

std::size_t saturating_count(double value) {
  // Written as a negation so that NaN also gives 0; casting it would be undefined.
  if (!(value > 0.0)) return 0;
  // With a 64-bit size_t the maximum rounds up to 2^64 as a double, which no longer fits, so
  // equality must saturate too.
  if (value >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(value);
}

std::size_t max_16k_length(std::size_t n, uint32_t source_rate) {
  if (source_rate == kTargetRate) return n;
  if (source_rate == 0) return 0;
  const double ratio = static_cast<double>(kTargetRate) / static_cast<double>(source_rate);
  // 100 samples at 48000 Hz: 100 / 3 = 33.3, so 34.
  return saturating_count(std::ceil(static_cast<double>(n) * ratio));
}

namespace {

Result<std::unique_ptr<BlockResampler>> make_sinc_resampler(uint32_t source_rate) {
  SincSettings settings;
  settings.input_rate = source_rate;
  auto created = SincResampler::create(settings);
  if (!created) return err(created.error());
  return std::unique_ptr<BlockResampler>(std::move(created.value()));
}

}  // namespace

std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t source_rate) {
  SpanSource source(samples);
  return resample_to_16k_with(source, source_rate, make_sinc_resampler);
}

std::vector<float> resample_to_16k(MonoSource& source, uint32_t source_rate) {
  return resample_to_16k_with(source, source_rate, make_sinc_resampler);
}

std::vector<float> resample_to_16k_with(std::span<const float> samples, uint32_t source_rate,
                                        const BlockResamplerFactory& make_resampler) {
  SpanSource source(samples);
  return resample_to_16k_with(source, source_rate, make_resampler);
}

namespace {

// Reserves room for `count` samples unless that is beyond any list.
void reserve_for(std::vector<float>& out, std::size_t count) {
  // reserve throws beyond max_size; without the reservation the list simply grows as samples
  // arrive.
  if (count <= out.max_size()) out.reserve(count);
}

// resample_linear of everything the source holds, read from its start into `out` (whose
// room is reused).
std::vector<float> linear_from_start(MonoSource& source, uint32_t source_rate, std::vector<float> out,
                                     std::span<float> block) {
  // At least one block has been read when the sinc path falls back; without the restart its
  // samples would be missing.
  source.restart();
  out.clear();
  if (source_rate == 0) return out;
  const double step = static_cast<double>(source_rate) / static_cast<double>(kTargetRate);
  // Rounds down where the sinc path rounds up: 10 samples at 48000 Hz give 3 here, not 4.
  reserve_for(out, saturating_count(std::floor(static_cast<double>(source.max_samples()) / step)));
  LinearTo16k<float> linear(source_rate);
  const auto emit = [&out](float a, float b, double frac) {
    out.push_back((b - a) * static_cast<float>(frac) + a);
  };
  std::size_t got = 0;
  do {
    got = source.read(block);
    linear.add(std::span<const float>(block.first(got)), emit);
  } while (got == block.size());
  // Must follow the last add: outputs whose second sample lies past the end are held back until
  // now.
  linear.finish(emit);
  return out;
}

}  // namespace

std::vector<float> resample_to_16k_with(MonoSource& source, uint32_t source_rate,
                                        const BlockResamplerFactory& make_resampler) {
  std::vector<float> block(kResampleBlock);
  std::size_t got = source.read(block);
  if (got == 0) return {};

  std::vector<float> out;
  if (source_rate == kTargetRate) {
    reserve_for(out, max_16k_length(source.max_samples(), source_rate));
    for (;;) {
      out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
      // A short read means the source is used up; an input of whole blocks ends with a read of 0
      // instead.
      if (got < block.size() || (got = source.read(block)) == 0) return out;
    }
  }

  const double ratio = static_cast<double>(kTargetRate) / static_cast<double>(source_rate);
  auto resampler = make_resampler(source_rate);
  if (!resampler) {
    log::audio_processing().warn(
        "Initialisierung des Resamplers fehlgeschlagen ({}), verwende stattdessen lineare Interpolation",
        resampler.error());
    return linear_from_start(source, source_rate, std::move(out), block);
  }

  // The output is cut to ceil(n * ratio) at the end; the source's largest n bounds that, so what
  // a block yields beyond the bound is cut anyway and need never be stored.
  const std::size_t bound = max_16k_length(source.max_samples(), source_rate);
  reserve_for(out, bound);
  const auto keep = [&out, bound](const std::vector<float>& produced, std::size_t count) {
    const std::size_t room = bound - std::min(bound, out.size());
    out.insert(out.end(), produced.begin(), produced.begin() + static_cast<std::ptrdiff_t>(std::min(count, room)));
  };

  std::size_t n = 0;
  while (got == kResampleBlock) {
    n += got;
    auto produced = (*resampler)->process(block);
    if (!produced) {
      log::audio_processing().warn(
          "Ein Block des Resamplers ist fehlgeschlagen ({}), verwende stattdessen lineare Interpolation",
          produced.error());
      // Drops all output so far, so that one result never mixes the two methods.
      return linear_from_start(source, source_rate, std::move(out), block);
    }
    keep(*produced, produced->size());
    got = source.read(block);
  }

  if (got != 0) {
    // The last, partial block is padded with zeros; a failing one loses only the tail.
    n += got;
    // Past `got` the block may still hold samples of the previous read, which would otherwise be
    // resampled again.
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(got), block.end(), 0.0f);
    auto produced = (*resampler)->process(block);
    if (produced) {
      // Keeps only the share of the real samples, not of the padding: 100 of them at 48000 Hz keep
      // at most 34.
      keep(*produced, std::min(saturating_count(std::ceil(static_cast<double>(got) * ratio)), produced->size()));
    }
  }

  // n counts only samples really read, without the padding. Too long a result is cut, a short one
  // stays short.
  const std::size_t expected = saturating_count(std::ceil(static_cast<double>(n) * ratio));
  if (out.size() > expected) out.resize(expected);
  return out;
}

std::vector<float> resample_linear(std::span<const float> samples, uint32_t source_rate) {
  SpanSource source(samples);
  std::vector<float> block(kResampleBlock);
  return linear_from_start(source, source_rate, {}, block);
}

}  // namespace vorblant::audio_processing
