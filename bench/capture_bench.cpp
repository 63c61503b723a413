// What a capture stream's data callback costs per block: lock the buffer, append, unlock,
// with the buffer growing as it does during a recording (first touches of fresh memory and
// the buffer's growth included).
#include <benchmark/benchmark.h>

#include <vector>

#include "recorder/sample_buffer.hpp"

namespace {

using vorblant::recorder::make_data_callback;
using vorblant::recorder::SampleBuffer;

// A recording starts over (outside the timing) once its buffer holds this much.
constexpr size_t kRecordingBytes = size_t{256} << 20;

void BM_DataCallback(benchmark::State& state) {
  const std::vector<float> block(static_cast<size_t>(state.range(0)), 0.25f);
  const size_t blocks_per_recording = kRecordingBytes / (block.size() * sizeof(float));
  auto buffer = std::make_shared<SampleBuffer>();
  auto callback = make_data_callback(buffer);
  size_t blocks = 0;
  for (auto _ : state) {
    callback(block);
    if (++blocks == blocks_per_recording) {
      state.PauseTiming();
      buffer->lock()->clear();
      blocks = 0;
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(block.size() * sizeof(float)));
}
// 20 ms blocks: mono 48 kHz, stereo 44.1 kHz, stereo 48 kHz; and a 100 ms stereo block.
BENCHMARK(BM_DataCallback)->Arg(960)->Arg(1764)->Arg(1920)->Arg(9600);

}  // namespace

BENCHMARK_MAIN();
