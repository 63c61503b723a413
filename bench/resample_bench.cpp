// Ten minutes of mono noise brought to 16 kHz by our resampler and by established peers, each
// fed the same 4096-sample blocks that ours takes (a stream resampler, as the transcription runs
// one), each single-threaded, each writing a fresh output list per run (on machines where the
// first touch of memory is slow that cost is part of every figure).
//   build/bench/resample_bench
// The runs are repeated in random order; the table gives median, min and max per benchmark, and
// beside each the quality it buys, measured once through the same blocks: the level of a 7.3 kHz
// tone (passband edge) and what comes through of tones at 8.2 and 8.5 kHz, above the output's
// Nyquist frequency (aliasing), in dB relative to the input tone.
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_processing/resample.hpp"
#include "audio_processing/sinc_resampler.hpp"

namespace {

namespace ap = vorblant::audio_processing;

constexpr double kSeconds = 600.0;
constexpr std::size_t kBlock = ap::kResampleBlock;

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

// Hands `in` to `feed` in blocks of kBlock samples (the last one shorter), flagging the last.
template <typename Feed>
void in_blocks(std::span<const float> in, Feed&& feed) {
  for (std::size_t at = 0; at < in.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, in.size() - at);
    feed(in.subspan(at, n), at + n == in.size());
  }
}

// One resampler under test: the whole input in, the 16 kHz list out.
using Resample = std::vector<float> (*)(std::span<const float> in, uint32_t rate);

std::vector<float> ours(std::span<const float> in, uint32_t rate) { return ap::resample_to_16k(in, rate); }

std::vector<float> soxr_blocks(std::span<const float> in, uint32_t rate, const soxr_quality_spec_t& quality) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t e = nullptr;
  soxr_t s = soxr_create(rate, 16000, 1, &e, &io, &quality, &runtime);
  if (e) throw std::runtime_error(e);
  std::vector<float> out;
  out.reserve(out_len(in.size(), rate) + kBlock);
  float produced[2 * kBlock];
  // A null `data` marks the end of the input: what the filter still holds comes out.
  auto take = [&](const float* data, std::size_t n) {
    for (;;) {
      std::size_t used = 0, done = 0;
      e = soxr_process(s, data, n, &used, produced, std::size(produced), &done);
      if (e) throw std::runtime_error(e);
      out.insert(out.end(), produced, produced + done);
      if (data == nullptr ? done == 0 : (n -= used) == 0 && done < std::size(produced)) return;
      if (data) data += used;
    }
  };
  in_blocks(in, [&](std::span<const float> block, bool last) {
    take(block.data(), block.size());
    if (last) take(nullptr, 0);
  });
  soxr_delete(s);
  return out;
}

std::vector<float> soxr_vhq(std::span<const float> in, uint32_t rate) {
  return soxr_blocks(in, rate, soxr_quality_spec(SOXR_VHQ, 0));
}

// High quality with our filter's band edges: full level up to 0.87, stopband from 1.09 of the
// output's Nyquist frequency.
std::vector<float> soxr_hq_our_edges(std::span<const float> in, uint32_t rate) {
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  q.passband_end = 0.87;
  q.stopband_begin = 1.09;
  return soxr_blocks(in, rate, q);
}

std::vector<float> libsamplerate_best(std::span<const float> in, uint32_t rate) {
  int error = 0;
  SRC_STATE* s = src_new(SRC_SINC_BEST_QUALITY, 1, &error);
  if (!s) throw std::runtime_error(src_strerror(error));
  std::vector<float> out;
  out.reserve(out_len(in.size(), rate) + kBlock);
  float produced[2 * kBlock];
  in_blocks(in, [&](std::span<const float> block, bool last) {
    SRC_DATA data{};
    data.data_in = block.data();
    data.input_frames = static_cast<long>(block.size());
    data.src_ratio = 16000.0 / rate;
    data.end_of_input = last ? 1 : 0;
    do {
      data.data_out = produced;
      data.output_frames = static_cast<long>(std::size(produced));
      if (int e = src_process(s, &data)) throw std::runtime_error(src_strerror(e));
      out.insert(out.end(), produced, produced + data.output_frames_gen);
      data.data_in += data.input_frames_used;
      data.input_frames -= data.input_frames_used;
    } while (data.input_frames > 0 || data.output_frames_gen > 0);
  });
  src_delete(s);
  return out;
}

// Level in dB of what comes out for a tone of `freq` Hz at amplitude 0.5, relative to the tone,
// over the middle of two seconds (away from the filters' start and end).
double tone_level_db(Resample resample, uint32_t rate, double freq) {
  std::vector<float> tone(2 * rate);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  }
  const auto out = resample(tone, rate);
  const std::size_t from = out.size() / 4, to = out.size() * 3 / 4;
  double power = 0.0;
  for (std::size_t m = from; m < to; ++m) power += static_cast<double>(out[m]) * out[m];
  return 10.0 * std::log10(power / static_cast<double>(to - from) / (0.25 / 2.0));
}

void run(benchmark::State& state, Resample resample) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const auto& in = noise(rate);
  for (auto _ : state) {
    auto out = resample(in, rate);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                                                    benchmark::Counter::kIsRate);
  char quality[96];
  std::snprintf(quality, sizeof quality, "7.3 kHz %+.2f dB, alias 8.2 kHz %.1f dB, 8.5 kHz %.1f dB",
                tone_level_db(resample, rate, 7300.0), tone_level_db(resample, rate, 8200.0),
                tone_level_db(resample, rate, 8500.0));
  state.SetLabel(quality);
}

void BM_resample_to_16k(benchmark::State& state) { run(state, ours); }
void BM_soxr_vhq(benchmark::State& state) { run(state, soxr_vhq); }
void BM_soxr_hq_our_band_edges(benchmark::State& state) { run(state, soxr_hq_our_edges); }
void BM_libsamplerate_best(benchmark::State& state) { run(state, libsamplerate_best); }

// The filter work alone: every full block through the sinc resampler, its output dropped.
// Second argument 1: the portable SSE2 kernel in place of the AVX2 one.
void BM_sinc_blocks_only(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  ap::use_baseline_kernel(state.range(1) != 0);
  const auto& in = noise(rate);
  ap::SincSettings settings;
  settings.input_rate = rate;
  for (auto _ : state) {
    auto r = ap::SincResampler::create(settings);
    if (!r) throw std::runtime_error(r.error());
    for (std::size_t at = 0; at + kBlock <= in.size(); at += kBlock) {
      auto out = (*r)->process(std::span<const float>(in).subspan(at, kBlock));
      benchmark::DoNotOptimize(out->data());
    }
  }
  ap::use_baseline_kernel(false);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double max_of(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

template <typename B>
void spread(B* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", min_of)->ComputeStatistics("max", max_of);
}

}  // namespace

int main(int argc, char** argv) {
  for (auto* b : {benchmark::RegisterBenchmark("BM_resample_to_16k", BM_resample_to_16k),
                  benchmark::RegisterBenchmark("BM_soxr_vhq", BM_soxr_vhq),
                  benchmark::RegisterBenchmark("BM_soxr_hq_our_band_edges", BM_soxr_hq_our_band_edges),
                  benchmark::RegisterBenchmark("BM_libsamplerate_best", BM_libsamplerate_best)}) {
    b->Arg(48000)->Arg(44100);
    spread(b);
  }
  spread(benchmark::RegisterBenchmark("BM_sinc_blocks_only", BM_sinc_blocks_only)
             ->ArgsProduct({{48000, 44100}, {0, 1}}));

  // Repeated, in random order, aggregates only, unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  auto given = [&](const char* flag) {
    return std::any_of(args.begin() + 1, args.end(), [&](const char* a) { return std::string(a).starts_with(flag); });
  };
  if (!given("--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  if (!given("--benchmark_report_aggregates_only")) args.push_back(aggregates.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
