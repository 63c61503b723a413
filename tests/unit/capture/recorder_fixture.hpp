#pragma once
// The recorder's tests on the in-memory audio host: a microphone "Mic" (stereo 48 kHz, the
// default device) and a loopback "Loop" (mono 48 kHz), log lines collected, temporary files in
// a private folder.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_support.hpp"
#include "platform/memory_audio_host.hpp"
#include "recorder/recorder.hpp"

namespace vorblant::recorder::fixture {

using platform::MemoryAudioHost;
using platform::MemoryDeviceSpec;
using platform::MemoryStream;
using platform::StreamConfig;
using spdlog::level::level_enum;
using test::LogLine;

inline constexpr const char* kGone =
    "The requested device is no longer available. For example, it has been unplugged.";

inline MemoryDeviceSpec device(std::string name, StreamConfig config = {2, 48000}) {
  MemoryDeviceSpec spec;
  spec.name = std::move(name);
  spec.config = config;
  return spec;
}

// The device answering with `text` at one step (member pointer: config_error, build_error, ...).
inline MemoryDeviceSpec failing(std::string name, std::optional<std::string> MemoryDeviceSpec::*step,
                                std::string text, StreamConfig config = {2, 48000}) {
  MemoryDeviceSpec spec = device(std::move(name), config);
  spec.*step = std::move(text);
  return spec;
}

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() : tmp_(scratch_.path()) {
    mic_ = host_.add_device(device("Mic", {2, 48000}));
    loop_ = host_.add_device(device("Loop", {1, 48000}));
    host_.set_default_device(mic_);
  }

  std::unique_ptr<Recorder> make(std::optional<std::string> mic, std::optional<std::string> sys) {
    auto r = Recorder::create(host_, std::move(mic), std::move(sys));
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(*r) : nullptr;
  }

  std::shared_ptr<MemoryStream> stream(size_t i) { return host_.streams().at(i); }
  std::shared_ptr<MemoryStream> newest_stream() { return host_.streams().back(); }

  void push(size_t i, std::vector<float> block) {
    ASSERT_TRUE(stream(i)->push(block));
    stream(i)->wait_delivered();
  }

  test::TempDir scratch_;
  test::TmpDirOverride tmp_;
  MemoryAudioHost host_;
  test::RecorderLog log_;
  int mic_ = 0;
  int loop_ = 0;
};

}  // namespace vorblant::recorder::fixture
