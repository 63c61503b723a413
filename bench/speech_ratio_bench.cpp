// speech_ratio of a 60-minute 16-bit stereo 48 kHz recording (about 660 MiB), the longest
// recording the program is expected to meet. Time and peak memory:
//   /usr/bin/time -v build/bench/speech_ratio_bench
// The file is written once into the temporary folder (VB_BENCH_WAV overrides the path) and kept
// for later runs; it is streamed out, so its generation adds nothing to the peak.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "vad/speech_ratio.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint64_t kFrames = 60ull * 60 * kRate;

void put_u16(std::ofstream& out, std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); }
void put_u32(std::ofstream& out, std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }

// Talk-like content: 3 s of a vowel-like harmonic sound (150 Hz and its overtones around two
// formants, with a slow syllable envelope), then 2 s of faint noise, over and over.
void write_recording(const fs::path& path) {
  std::vector<double> period(kRate / 150);
  for (std::size_t i = 0; i < period.size(); ++i) {
    double v = 0.0;
    for (int h = 1; h * 150 < 3800; ++h) {
      const double f = h * 150.0;
      const double env = std::exp(-std::pow((f - 700.0) / 300.0, 2)) +
                         0.6 * std::exp(-std::pow((f - 1200.0) / 300.0, 2)) + 0.05;
      v += env * std::sin(2.0 * M_PI * f * static_cast<double>(i) / kRate) / h;
    }
    period[i] = 0.3 * v;
  }
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0.0, 0.002);

  const fs::path partial = fs::path(path).concat(".part");
  std::ofstream out(partial, std::ios::binary);
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(kFrames * kChannels * 2);
  out.write("RIFF", 4);
  put_u32(out, 36 + data_bytes);
  out.write("WAVEfmt ", 8);
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, kChannels);
  put_u32(out, kRate);
  put_u32(out, kRate * kChannels * 2);
  put_u16(out, kChannels * 2);
  put_u16(out, 16);
  out.write("data", 4);
  put_u32(out, data_bytes);

  std::vector<std::int16_t> block;
  block.reserve(kRate * kChannels);
  for (std::uint64_t second = 0; second < kFrames / kRate; ++second) {
    block.clear();
    const bool talking = second % 5 < 3;
    for (std::uint32_t i = 0; i < kRate; ++i) {
      const double t = static_cast<double>(second) + static_cast<double>(i) / kRate;
      const double syllable = 0.55 + 0.45 * std::sin(2.0 * M_PI * 4.0 * t);
      const double x = (talking ? syllable * period[i % period.size()] : 0.0) + noise(gen);
      const auto s = static_cast<std::int16_t>(std::lround(x * 32767.0));
      block.push_back(s);
      block.push_back(s);
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
  }
  out.close();
  fs::rename(partial, path);
}

fs::path recording() {
  const char* env = std::getenv("VB_BENCH_WAV");
  const fs::path path = env ? fs::path(env) : fs::temp_directory_path() / "vorblant-bench-60min-48k-stereo.wav";
  if (!fs::exists(path)) write_recording(path);
  return path;
}

void BM_SpeechRatio60MinStereo48k(benchmark::State& state) {
  const fs::path path = recording();
  float ratio = 0.0f;
  for (auto _ : state) {
    ratio = vorblant::vad::speech_ratio(path);
    benchmark::DoNotOptimize(ratio);
  }
  state.counters["ratio"] = ratio;
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * 3600.0,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpeechRatio60MinStereo48k)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
