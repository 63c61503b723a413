#include "audio_processing/resample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio_processing/sinc_resampler.hpp"
#include "platform/logging.hpp"

namespace vorblant::audio_processing {

std::size_t saturating_count(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(value);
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
  return resample_to_16k_with(samples, source_rate, make_sinc_resampler);
}

std::vector<float> resample_to_16k_with(std::span<const float> samples, uint32_t source_rate,
                                        const BlockResamplerFactory& make_resampler) {
  if (samples.empty()) return {};
  if (source_rate == kTargetRate) return {samples.begin(), samples.end()};

  const double ratio = static_cast<double>(kTargetRate) / static_cast<double>(source_rate);
  auto resampler = make_resampler(source_rate);
  if (!resampler) {
    log::audio_processing().warn(
        "Initialisierung des Resamplers fehlgeschlagen ({}), verwende stattdessen lineare Interpolation",
        resampler.error());
    return resample_linear(samples, source_rate);
  }

  const std::size_t n = samples.size();
  const std::size_t expected = saturating_count(std::ceil(static_cast<double>(n) * ratio));
  std::vector<float> out;
  if (expected <= out.max_size() - kResampleBlock) out.reserve(expected + kResampleBlock);

  const std::size_t full_blocks = n / kResampleBlock;
  for (std::size_t k = 0; k < full_blocks; ++k) {
    auto produced = (*resampler)->process(samples.subspan(k * kResampleBlock, kResampleBlock));
    if (!produced) {
      log::audio_processing().warn(
          "Ein Block des Resamplers ist fehlgeschlagen ({}), verwende stattdessen lineare Interpolation",
          produced.error());
      return resample_linear(samples, source_rate);
    }
    out.insert(out.end(), produced->begin(), produced->end());
  }

  const std::size_t rest = n % kResampleBlock;
  if (rest != 0) {
    std::vector<float> last(kResampleBlock, 0.0f);
    std::copy(samples.end() - static_cast<std::ptrdiff_t>(rest), samples.end(), last.begin());
    // A failing padded block loses only the tail; the full blocks stand.
    auto produced = (*resampler)->process(last);
    if (produced) {
      const std::size_t keep =
          std::min(saturating_count(std::ceil(static_cast<double>(rest) * ratio)), produced->size());
      out.insert(out.end(), produced->begin(), produced->begin() + static_cast<std::ptrdiff_t>(keep));
    }
  }

  if (out.size() > expected) out.resize(expected);
  return out;
}

std::vector<float> resample_linear(std::span<const float> samples, uint32_t source_rate) {
  // Without a rate there is no time base: the count below would be unbounded.
  if (source_rate == 0) return {};
  const std::size_t n = samples.size();
  const double step = static_cast<double>(source_rate) / static_cast<double>(kTargetRate);
  const std::size_t count = saturating_count(std::floor(static_cast<double>(n) / step));

  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double pos = static_cast<double>(i) * step;
    const double whole = std::floor(pos);
    const auto idx = static_cast<std::size_t>(whole);
    const float a = idx < n ? samples[idx] : 0.0f;
    const float b = idx + 1 < n ? samples[idx + 1] : 0.0f;
    const auto frac = static_cast<float>(pos - whole);
    out[i] = (b - a) * frac + a;
  }
  return out;
}

}  // namespace vorblant::audio_processing
