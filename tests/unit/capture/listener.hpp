#pragma once
// What a capture stream delivered, and when: a test opens a second stream on a microphone, which
// runs all along, and compares a recording with what that stream heard. Its sample counts are
// the microphone's own clock, which holds on a loaded machine where the test's sleeps don't.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio_host.hpp"
#include "recorder/devices.hpp"

namespace vorblant::test {

struct Captured {
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::vector<float> samples;
  std::vector<std::pair<Clock::time_point, size_t>> arrivals;  // time, samples so far

  std::vector<float> copy() {
    std::lock_guard g(mutex);
    return samples;
  }
  // Waits until samples arrive (a new stream on PipeWire waits for the session manager to link
  // it).
  bool wait_flowing() {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard g(mutex);
        if (!samples.empty()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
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
        std::lock_guard g(into.mutex);
        into.samples.insert(into.samples.end(), block.begin(), block.end());
        into.arrivals.emplace_back(Captured::Clock::now(), into.samples.size());
      },
      [](const std::string&) {});
  EXPECT_TRUE(built) << built.error();
  return built ? std::move(*built) : nullptr;
}

}  // namespace vorblant::test
