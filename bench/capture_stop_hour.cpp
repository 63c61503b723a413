// Recorder::stop for one hour of a stereo 48 kHz microphone and a mono 44.1 kHz system-audio
// device, fed through the in-memory audio host. Prints the time of the stop; run it under
// /usr/bin/time -v for the peak resident memory:
//   /usr/bin/time -v <build>/bench/capture_stop_hour [seconds]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <vector>

#include "platform/memory_audio_host.hpp"
#include "recorder/recorder.hpp"

namespace {

using vorblant::platform::MemoryAudioHost;
using vorblant::platform::MemoryDeviceSpec;

// One second of a tone, interleaved, to be repeated.
std::vector<float> tone_second(uint32_t rate, uint16_t channels, double hz, float level) {
  std::vector<float> s;
  s.reserve(size_t{rate} * channels);
  for (uint32_t i = 0; i < rate; ++i) {
    const auto v = static_cast<float>(level * std::sin(2 * std::numbers::pi * hz * i / rate));
    for (uint16_t c = 0; c < channels; ++c) s.push_back(v);
  }
  return s;
}

// Pushes `seconds` of the tone in 20 ms blocks, waiting now and then so the host's queue stays
// short, as a real device's stream never runs ahead of its audio thread.
void feed(vorblant::platform::MemoryStream& stream, const std::vector<float>& second, uint32_t rate,
          uint16_t channels, int seconds) {
  const size_t block = size_t{rate} / 50 * channels;
  for (int s = 0; s < seconds; ++s) {
    for (size_t at = 0; at < second.size(); at += block) {
      stream.push(std::span<const float>(second).subspan(at, std::min(block, second.size() - at)));
    }
    stream.wait_delivered();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3600;
  MemoryAudioHost host;
  MemoryDeviceSpec mic;
  mic.name = "Mic";
  mic.config = {2, 48000};
  MemoryDeviceSpec loop;
  loop.name = "Loop";
  loop.config = {1, 44100};
  host.add_device(mic);
  host.add_device(loop);

  auto created = vorblant::recorder::Recorder::create(host, "Mic", "Loop");
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().c_str());
    return 1;
  }
  auto rec = std::move(*created);
  if (!rec->start()) return 1;
  const auto streams = host.streams();
  feed(*streams[0], tone_second(48000, 2, 440, 0.4f), 48000, 2, seconds);
  feed(*streams[1], tone_second(44100, 1, 1000, 0.3f), 44100, 1, seconds);
  const double captured = (static_cast<double>(rec->mic_buffer()->lock()->size()) +
                           rec->system_buffer()->lock()->size()) *
                          sizeof(float);

  const auto t0 = std::chrono::steady_clock::now();
  auto path = vorblant::recorder::Recorder::stop(std::move(rec));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!path) {
    std::fprintf(stderr, "%s\n", path.error().c_str());
    return 1;
  }
  std::printf("captured %.1f MB in %d s; Recorder::stop took %.3f s; WAV %.1f MB\n", captured / 1e6,
              seconds, took, static_cast<double>(std::filesystem::file_size(*path)) / 1e6);
  std::filesystem::remove(*path);
  return 0;
}
