#pragma once
// What a capture stream delivered, and when: a test opens a second stream on a microphone, which
// runs all along, and compares a recording with what that stream heard. Its sample counts are
// the microphone's own clock, which holds on a loaded machine where the test's sleeps don't.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture_support.hpp"
#include "platform/audio_host.hpp"
#include "recorder/devices.hpp"
#include "recorder/recorder.hpp"

namespace vorblant::test {

struct Captured {
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::condition_variable grew;
  std::vector<float> samples;
  std::vector<std::pair<Clock::time_point, size_t>> arrivals;  // time, samples so far

  std::vector<float> copy() {
    std::lock_guard g(mutex);
    return samples;
  }
  size_t size() {
    std::lock_guard g(mutex);
    return samples.size();
  }
  // Waits until `count` samples have arrived; false when they don't within a minute, which no
  // load makes a running stream take.
  bool wait_for_size(size_t count) {
    std::unique_lock g(mutex);
    return grew.wait_for(g, std::chrono::minutes(1), [&] { return samples.size() >= count; });
  }
  // Waits until samples arrive (a new stream on PipeWire waits for the session manager to link
  // it, which takes seconds on a fresh machine).
  bool wait_flowing() { return wait_for_size(1); }
  // How many samples had arrived by t.
  size_t count_by(Clock::time_point t) {
    std::lock_guard g(mutex);
    size_t count = 0;
    for (const auto& [at, so_far] : arrivals) {
      if (at > t) break;
      count = so_far;
    }
    return count;
  }
};

// An idle stream on the device named `device` that collects into `into`; none (with a failed
// expectation) when it can't be built.
inline std::unique_ptr<platform::InputStream> capture_into(platform::AudioHost& host,
                                                           const std::string& device,
                                                           platform::StreamConfig config,
                                                           Captured& into) {
  auto found = recorder::find_input_device(host, device);
  EXPECT_TRUE(found && *found) << device << ": " << (found ? "not found" : found.error());
  if (!found || !*found) return nullptr;
  auto built = (*found)->build_input_stream(
      config,
      [&into](std::span<const float> block) {
        {
          std::lock_guard g(into.mutex);
          into.samples.insert(into.samples.end(), block.begin(), block.end());
          into.arrivals.emplace_back(Captured::Clock::now(), into.samples.size());
        }
        into.grew.notify_all();
      },
      [](const std::string&) {});
  EXPECT_TRUE(built) << built.error();
  return built ? std::move(*built) : nullptr;
}

// Records 2 s, pauses for 1 s, records 1 s more, each as `heard` (a mono stream at `rate` on
// the recording's microphone, running all along) hears it, so that each part is as long in
// audio however slowly the machine runs; the times of the four requests (start, pause,
// resume, and the end), or none when one failed.
inline std::optional<std::array<Captured::Clock::time_point, 4>> record_with_a_pause(
    recorder::Recorder& rec, Captured& heard, uint32_t rate) {
  std::array<Captured::Clock::time_point, 4> asked;
  const auto for_seconds = [&](size_t seconds) {
    const bool heard_them = heard.wait_for_size(heard.size() + seconds * rate);
    EXPECT_TRUE(heard_them) << "the microphone went silent";
    return heard_them;
  };
  asked[0] = Captured::Clock::now();
  if (!rec.start() || !for_seconds(2)) return std::nullopt;
  asked[1] = Captured::Clock::now();
  if (!rec.pause() || !for_seconds(1)) return std::nullopt;
  asked[2] = Captured::Clock::now();
  if (!rec.resume() || !for_seconds(1)) return std::nullopt;
  asked[3] = Captured::Clock::now();
  return asked;
}

// Stops the recording and reads back its WAV file, which goes; none (with a failure) when the
// stop fails or the file can't be read.
inline std::optional<Wav> stop_and_read(std::unique_ptr<recorder::Recorder> rec) {
  const auto path = rec->wav_path();
  auto written = recorder::Recorder::stop(std::move(rec));
  EXPECT_TRUE(written) << written.error();
  if (!written) return std::nullopt;
  auto wav = read_wav(path);
  std::filesystem::remove(path);
  EXPECT_TRUE(wav) << path;
  return wav;
}

}  // namespace vorblant::test
