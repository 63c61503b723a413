// Ten minutes of mono noise brought to 16 kHz by our resampler and by two established peers.
// Run: build/bench/resample_bench  (single thread each; libsoxr is pinned to one thread)
// Each run returns a fresh output list, as resample_to_16k does: on machines where first touch
// of memory is slow that cost is part of every figure.
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "audio_processing/resample.hpp"
#include "audio_processing/sinc_resampler.hpp"

namespace {

constexpr double kSeconds = 600.0;

const std::vector<float>& noise(uint32_t rate) {
  static std::vector<float> cache48, cache44;
  auto& v = rate == 48000 ? cache48 : cache44;
  if (v.empty()) {
    std::mt19937 gen(rate);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    v.resize(static_cast<std::size_t>(kSeconds * rate));
    for (auto& s : v) s = dist(gen);
  }
  return v;
}

std::size_t out_len(std::size_t n, uint32_t rate) {
  return static_cast<std::size_t>(std::ceil(static_cast<double>(n) * 16000.0 / rate));
}

void finish(benchmark::State& state, std::size_t n) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                                                    benchmark::Counter::kIsRate);
}

void BM_resample_to_16k(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const auto& in = noise(rate);
  for (auto _ : state) {
    auto out = vorblant::audio_processing::resample_to_16k(in, rate);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, in.size());
}

// The filter work alone: every full block through the sinc resampler, its output dropped.
// Second argument 1: the portable SSE2 kernel in place of the AVX2 one.
void BM_sinc_blocks_only(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  vorblant::audio_processing::use_baseline_kernel(state.range(1) != 0);
  const auto& in = noise(rate);
  vorblant::audio_processing::SincSettings settings;
  settings.input_rate = rate;
  const std::size_t block = settings.block_size;
  for (auto _ : state) {
    auto r = vorblant::audio_processing::SincResampler::create(settings);
    if (!r) throw std::runtime_error(r.error());
    for (std::size_t at = 0; at + block <= in.size(); at += block) {
      auto out = (*r)->process(std::span<const float>(in).subspan(at, block));
      benchmark::DoNotOptimize(out->data());
    }
  }
  vorblant::audio_processing::use_baseline_kernel(false);
  finish(state, in.size());
}

void BM_soxr_vhq(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const auto& in = noise(rate);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  for (auto _ : state) {
    std::vector<float> out(out_len(in.size(), rate));
    std::size_t done = 0;
    soxr_error_t e = soxr_oneshot(rate, 16000, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done,
                                  &io, &quality, &runtime);
    if (e) throw std::runtime_error(e);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, in.size());
}

void BM_libsamplerate_best(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const auto& in = noise(rate);
  for (auto _ : state) {
    std::vector<float> out(out_len(in.size(), rate) + 16);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = 16000.0 / rate;
    if (int e = src_simple(&data, SRC_SINC_BEST_QUALITY, 1)) throw std::runtime_error(src_strerror(e));
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, in.size());
}

}  // namespace

BENCHMARK(BM_resample_to_16k)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sinc_blocks_only)->ArgsProduct({{48000, 44100}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_soxr_vhq)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_libsamplerate_best)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
