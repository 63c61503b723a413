// A desktop without a microphone, on a real audio server: the only output is a sound card's sink,
// there is no other input, and the default input is that sink's monitor, the device that system
// audio names too. A recording started the way the page starts it holds what the sink plays
// once, at its own level, on one stream. Runs against a PulseAudio daemon and against PipeWire's
// pulse server, each a private one that the test starts (tests/support/*-start.sh) and sets up
// with pactl: the shared capture servers keep their "Loopback" sink, which system audio would
// pick by its name, and their source order, which other tests rely on.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_support.hpp"
#include "lib/app_state.hpp"
#include "lib/immediate_commands.hpp"
#include "lib/recording_commands.hpp"
#include "platform/pulse_audio_host.hpp"
#include "recorder/mixdown.hpp"
#include "recorder/recorder.hpp"
#include "tone_feed.hpp"

namespace vorblant {
namespace {

using nlohmann::json;

constexpr const char* kCard = "Built-in Audio Analog Stereo";
constexpr const char* kCardMonitor = "Monitor of Built-in Audio Analog Stereo";
constexpr double kTone = 0.5;      // the far side's amplitude in the sink
constexpr double kToneHz = 1000;
constexpr double kTolerance = 0.03;

struct Ran {
  int status = -1;
  std::string out;
};

// Runs a program with these arguments, no shell between; its exit status and output, trimmed.
Ran run(std::vector<std::string> argv) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  Ran ran;
  char buf[512];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) ran.out.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!ran.out.empty() && (ran.out.back() == '\n' || ran.out.back() == ' ')) ran.out.pop_back();
  return ran;
}

std::string pactl(std::vector<std::string> args) {
  args.insert(args.begin(), "pactl");
  return run(std::move(args)).out;
}

std::vector<std::vector<std::string>> rows(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> fields;
    size_t f = at;
    for (;;) {
      const size_t tab = text.find('\t', f);
      if (tab == std::string::npos || tab > end) {
        fields.push_back(text.substr(f, end - f));
        break;
      }
      fields.push_back(text.substr(f, tab - f));
      f = tab + 1;
    }
    out.push_back(std::move(fields));
    at = end + 1;
  }
  return out;
}

// The server's index of a source; empty when it has none of that name.
std::string source_index(const std::string& name) {
  for (const auto& r : rows(pactl({"list", "short", "sources"}))) {
    if (r.size() > 1 && r[1] == name) return r[0];
  }
  return {};
}

// How many recording streams the source has.
size_t recording_streams(const std::string& source) {
  const std::string index = source_index(source);
  size_t n = 0;
  for (const auto& r : rows(pactl({"list", "short", "source-outputs"}))) {
    if (r.size() > 1 && !index.empty() && r[1] == index) ++n;
  }
  return n;
}

// A private audio server of one kind, with the start script's devices, stopped with it.
class PrivateServer {
 public:
  explicit PrivateServer(const std::string& kind) : kind_(kind) {
    // In the temporary folder, where the test command looks for what tests leave, unless that
    // is too deep for the server's socket path (at most 108 bytes); then under /tmp.
    std::string base = std::filesystem::temp_directory_path().string();
    if (base.size() > 40) base = "/tmp";
    std::string pattern = base + "/vb-one-device-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const Ran started = run({script("start"), dir_});
    if (started.status == 0) address_ = "unix:" + dir_ + "/pulse/native";
    start_output_ = started.out;
  }
  ~PrivateServer() {
    if (!dir_.empty()) run({script("stop"), dir_});
  }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  const std::string& address() const { return address_; }  // empty when it did not start
  const std::string& start_output() const { return start_output_; }

 private:
  std::string script(const char* what) const {
    return std::string(VB_SOURCE_DIR) + "/tests/support/" + kind_ + "-" + what + ".sh";
  }

  std::string kind_;
  std::string dir_;
  std::string address_;
  std::string start_output_;
};

// Amplitude of the component at `hz` in one channel (a single-bin DFT).
double amplitude(const test::Wav& wav, uint16_t channel, double hz) {
  double re = 0, im = 0;
  const double w = 2 * std::numbers::pi * hz / wav.rate;
  size_t frames = 0;
  for (size_t i = channel; i < wav.samples.size(); i += wav.channels, ++frames) {
    const double x = wav.samples[i] / 32767.0;
    re += x * std::cos(w * static_cast<double>(frames));
    im -= x * std::sin(w * static_cast<double>(frames));
  }
  return frames ? 2 * std::hypot(re, im) / static_cast<double>(frames) : 0;
}

double peak(const test::Wav& wav) {
  int peak = 0;
  for (int16_t s : wav.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak / 32767.0;
}

class OneDevice : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.address().empty()) << server_.start_output();
    // The sound card's sink first, so the server never lacks an output, then nothing else: no
    // microphone, no other sink.
    ASSERT_FALSE(pactl({"load-module", "module-null-sink", "sink_name=card",
                        std::string("sink_properties='device.description=\"") + kCard + "\"'"})
                     .empty());
    for (const auto& r : rows(pactl({"list", "short", "modules"}))) {
      if (r.size() > 2 && (r[1] == "module-null-sink" || r[1] == "module-sine-source") &&
          r[2].find("sink_name=card ") != 0) {
        pactl({"unload-module", r[0]});
      }
    }
    pactl({"set-default-sink", "card"});
    pactl({"set-default-source", "card.monitor"});
    // What a recording opens: the card's monitor is the only input and the default one.
    const bool ready = test::eventually([this] {
      auto devices = host_.input_devices();
      auto fallback = host_.default_input_device();
      return devices && devices->size() == 1 && (*devices)[0]->name() == kCardMonitor && fallback &&
             fallback->name() == kCardMonitor;
    });
    ASSERT_TRUE(ready) << pactl({"list", "short", "sources"}) << "\n" << pactl({"info"});
  }

  // The AppState as the page leaves it at load: no microphone chosen, the system-audio device
  // that check_system_audio answered.
  SharedAppState page_choices() {
    auto state = std::make_shared<AppState>(whisper::WhisperModelState{"medium", std::nullopt});
    const json check = check_system_audio(host_);
    EXPECT_EQ(check, (json{{"available", true}, {"device", kCardMonitor}}));
    *state->system_audio_device.lock() = check["device"].is_string() ? check["device"].get<std::string>() : "";
    return state;
  }

  // Waits until the recording holds `seconds` of the microphone's audio, then stops it and
  // answers the kept WAV.
  std::optional<test::Wav> record(AppState& state, double seconds) {
    {
      auto recorder = state.recorder.lock();
      const auto& rec = **recorder;
      const auto wanted = static_cast<size_t>(seconds * rec.mic_rate() * rec.mic_channels());
      EXPECT_TRUE(test::eventually([&] { return rec.mic_buffer()->lock()->size() >= wanted; }))
          << "no audio arrived from " << kCardMonitor;
    }
    std::unique_ptr<recorder::Recorder> rec = std::move(*state.recorder.lock());
    *state.is_recording.lock() = false;
    auto kept = stop_and_keep_recording(std::move(rec));
    EXPECT_TRUE(kept) << kept.error();
    if (!kept) return std::nullopt;
    return test::read_wav(kept->path);
  }

  test::TempDir home_;
  test::ScopedEnv home_env_{"HOME", home_.path().string()};
  test::ScopedEnv tmp_env_{"TMPDIR", home_.path().string()};
  PrivateServer server_{GetParam()};
  test::ScopedEnv server_env_{"PULSE_SERVER", server_.address()};
  platform::PulseAudioHost host_{server_.address()};
};

TEST_P(OneDevice, WhatTheSoundCardPlaysIsRecordedOnceAtItsOwnLevel) {
  test::ToneFeed far_side("card", 48000, 2, [](uint64_t k) {
    return static_cast<float>(kTone * std::sin(2 * std::numbers::pi * kToneHz * static_cast<double>(k) / 48000));
  });
  ASSERT_TRUE(far_side.wait_playing());
  auto state = page_choices();
  test::RecorderLog log;
  auto started = start_recording(*state, host_);
  ASSERT_TRUE(started) << started.error();
  {
    auto recorder = state->recorder.lock();
    EXPECT_FALSE((*recorder)->dual());
  }
  EXPECT_EQ(recording_streams("card.monitor"), 1u);
  const std::string once = std::string("Mikrofon und System-Audio sind dasselbe Gerät, ") + kCardMonitor +
                           " (card.monitor): es wird nur einmal aufgenommen, ein zweiter Stream darauf nähme "
                           "denselben Ton doppelt auf.";
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), test::LogLine{spdlog::level::info, once}), lines.end())
      << ::testing::PrintToString(lines);

  const auto wav = record(*state, 1.0);
  ASSERT_TRUE(wav);
  ASSERT_GE(wav->channels, 1);
  const double level = amplitude(*wav, 0, kToneHz);
  const double top = peak(*wav);
  std::printf("%s: a %.2f tone at %.0f Hz in the sink is in the recording at amplitude %.4f, peak %.4f "
              "(%zu samples, %u Hz, %u channels)\n",
              GetParam(), kTone, kToneHz, level, top, wav->samples.size(), wav->rate, wav->channels);
  // Once: at its own level, or at the system-audio gain; never the two added, whether they meet
  // in phase (1.75 times the tone) or not (anything from 0.25 to 1.75 times).
  EXPECT_LE(top, kTone + kTolerance);
  EXPECT_TRUE(std::abs(level - kTone) <= kTolerance || std::abs(level - kTone * recorder::kSystemGain) <= kTolerance)
      << level;
}

// Two different devices, even two monitors, stay two streams: another output's monitor chosen
// as the microphone beside the default output's.
TEST_P(OneDevice, AnotherOutputsMonitorAsMicrophoneIsASecondStream) {
  ASSERT_FALSE(pactl({"load-module", "module-null-sink", "sink_name=headset",
                      "sink_properties='device.description=\"USB Headset\"'"})
                   .empty());
  ASSERT_TRUE(test::eventually([] { return !source_index("headset.monitor").empty(); }));
  auto state = page_choices();
  *state->audio_input.lock() = "Monitor of USB Headset";
  auto started = start_recording(*state, host_);
  ASSERT_TRUE(started) << started.error();
  {
    auto recorder = state->recorder.lock();
    EXPECT_TRUE((*recorder)->dual());
  }
  EXPECT_EQ(recording_streams("card.monitor"), 1u);
  EXPECT_EQ(recording_streams("headset.monitor"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, OneDevice, ::testing::Values("pulse", "pipewire"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vorblant
