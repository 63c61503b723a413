#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands_support.hpp"
#include "lib/device_commands.hpp"
#include "log_capture.hpp"
#include "platform/logging.hpp"
#include "platform/wav_reader.hpp"
#include "recorder/mixdown.hpp"
#include "recorder/recorder.hpp"

namespace vorblant {
namespace {

using nlohmann::json;

constexpr const char* kSoundCard = "Monitor of Built-in Audio Analog Stereo";
constexpr const char* kHeadset = "Monitor of USB Headset";

json found(const std::string& device) { return {{"available", true}, {"device", device}}; }
const json kNone = {{"available", false}, {"device", nullptr}};

using SystemAudio = testing::CommandsTest;

TEST_F(SystemAudio, FallsBackToTheMonitorOfTheDefaultOutputOnlyWhenNoLoopbackDeviceExists) {
  struct Device {
    std::optional<std::string> name;
    bool monitors_default_output = false;
    bool unplugged = false;
  };
  struct Case {
    const char* what;
    std::vector<Device> devices;  // after the default microphone "Mikrofon"
    bool enumeration_fails;
    json answer;
  };
  const Case cases[] = {
      {"a sound card's output only", {{kSoundCard, true}}, false, found(kSoundCard)},
      {"a device the user named Loopback wins, though listed later",
       {{kSoundCard, true}, {"Loopback Audio"}}, false, found("Loopback Audio")},
      {"the user's loopback sink is itself the default output",
       {{"Monitor of Loopback", true}}, false, found("Monitor of Loopback")},
      {"a monitor of an output that is not the default", {{kHeadset}, {kSoundCard, true}}, false,
       found(kSoundCard)},
      {"no output at all", {{kSoundCard}}, false, kNone},
      {"the default output's monitor has no readable name", {{std::nullopt, true}}, false, kNone},
      {"the default output was unplugged", {{kSoundCard, true, true}}, false, kNone},
      {"the enumeration fails", {{kSoundCard, true}}, true, kNone},
  };
  for (const Case& c : cases) {
    // The devices go after the fixture's microphone and are unplugged again after the case.
    std::vector<int> ids;
    host.set_default_output_monitor(std::nullopt);
    for (const Device& d : c.devices) {
      const int id = host.add_device(testing::device_named(d.name));
      if (d.monitors_default_output) host.set_default_output_monitor(id);
      if (d.unplugged) host.remove_device(id);
      ids.push_back(id);
    }
    host.fail_enumeration(c.enumeration_fails ? std::optional<std::string>("Verbindung verweigert") : std::nullopt);
    EXPECT_EQ(*call("check_system_audio"), c.answer) << c.what;
    host.fail_enumeration(std::nullopt);
    for (int id : ids) host.remove_device(id);
  }
}

TEST_F(SystemAudio, FollowsTheDefaultOutputFromOneCallToTheNext) {
  const int card = host.add_device(testing::device_named(kSoundCard));
  const int headset = host.add_device(testing::device_named(kHeadset));
  host.set_default_output_monitor(card);
  EXPECT_EQ(*call("check_system_audio"), found(kSoundCard));
  // Headphones plugged in: the server makes them the default output.
  host.set_default_output_monitor(headset);
  EXPECT_EQ(*call("check_system_audio"), found(kHeadset));
  host.remove_device(headset);
  host.set_default_output_monitor(card);
  EXPECT_EQ(*call("check_system_audio"), found(kSoundCard));
  host.set_default_output_monitor(std::nullopt);
  EXPECT_EQ(*call("check_system_audio"), kNone);
}

// What the page does at load with the answer: it chooses the device, and the next recording
// captures the default output beside the microphone.
TEST_F(SystemAudio, TheAnsweredMonitorIsWhatTheNextRecordingCaptures) {
  const int card = host.add_device(testing::device_named(kSoundCard));
  host.set_default_output_monitor(card);
  const json check = *call("check_system_audio");
  ASSERT_EQ(check, found(kSoundCard));
  ASSERT_TRUE(call("set_system_audio_device", {{"deviceName", check["device"]}}).ok());
  ASSERT_TRUE(call("start_recording").ok());
  {
    auto recorder = state->recorder.lock();
    ASSERT_NE(*recorder, nullptr);
    EXPECT_TRUE((*recorder)->dual());
  }
  std::vector<std::string> captured;
  for (const auto& stream : host.streams()) {
    if (stream->alive() && stream->playing()) captured.push_back(stream->device_name());
  }
  EXPECT_EQ(captured, (std::vector<std::string>{"Mikrofon", kSoundCard}));
}

// A chosen output's monitor names the output of the day it was chosen (the page keeps its
// choice from one start of the program to the next): a recording captures the default output
// as it is when the recording starts. Loopback devices of the user's own and other devices
// stay as chosen.
TEST_F(SystemAudio, ARecordingCapturesTheDefaultOutputAsItIsWhenItStarts) {
  constexpr const char* kOwnLoopback = "Monitor of Loopback";
  constexpr const char* kSecondMic = "Zweites Mikrofon";
  struct Case {
    const char* what;
    std::optional<std::string> chosen;
    std::optional<std::string> default_output;  // its monitor's name; none: no output
    bool headset_unplugged;
    std::vector<std::string> captured;
  };
  const Case cases[] = {
      {"headphones plugged in since the choice", kSoundCard, kHeadset, false, {"Mikrofon", kHeadset}},
      {"the chosen headphones unplugged since", kHeadset, kSoundCard, true, {"Mikrofon", kSoundCard}},
      {"the chosen output is still the default", kSoundCard, kSoundCard, false, {"Mikrofon", kSoundCard}},
      {"a loopback device of the user's own", kOwnLoopback, kSoundCard, false, {"Mikrofon", kOwnLoopback}},
      {"a device that monitors no output", kSecondMic, kSoundCard, false, {"Mikrofon", kSecondMic}},
      {"no output at all", kSoundCard, std::nullopt, false, {"Mikrofon", kSoundCard}},
      {"no system audio chosen", std::nullopt, kHeadset, false, {"Mikrofon"}},
  };
  for (const Case& c : cases) {
    std::vector<int> ids;
    std::optional<int> default_id;
    for (const char* name : {kSoundCard, kHeadset, kOwnLoopback, kSecondMic}) {
      auto spec = testing::device_named(name);
      spec.monitors_output = std::string_view(name).starts_with("Monitor of");
      ids.push_back(host.add_device(spec));
      if (c.default_output == name) default_id = ids.back();
    }
    if (c.headset_unplugged) host.remove_device(ids[1]);
    host.set_default_output_monitor(default_id);
    const size_t streams_before = host.streams().size();
    ASSERT_TRUE(call("set_system_audio_device", {{"deviceName", c.chosen ? json(*c.chosen) : json(nullptr)}}).ok());
    test::LogCapture log(log::lib(), "%v");
    ASSERT_TRUE(call("start_recording").ok()) << c.what;
    const bool followed = c.captured.size() == 2 && c.captured[1] != c.chosen;
    EXPECT_EQ(log.text().find("System-Audio folgt der Standardausgabe: " +
                              device_choice_debug_form(c.captured.back()) + " statt " +
                              device_choice_debug_form(c.chosen) + "\n") != std::string::npos,
              followed)
        << c.what << "\n" << log.text();
    std::vector<std::string> captured;
    const auto streams = host.streams();
    for (size_t i = streams_before; i < streams.size(); ++i) {
      if (streams[i]->alive() && streams[i]->playing()) captured.push_back(streams[i]->device_name());
    }
    EXPECT_EQ(captured, c.captured) << c.what;
    (void)call("stop_recording");  // without a model it ends in an error, the recording kept
    for (int id : ids) host.remove_device(id);
  }
}

// Without a microphone the default input is the monitor of the default output, the very device
// that system audio names. Two streams on one device would add the far side to itself in the
// mix-down (1.75 times its level, clipping loud speech): it is recorded once, as the microphone.
// Devices are told apart by their identity, not their names: two different devices, even two
// monitors or two of the same name, stay a dual recording.
TEST_F(SystemAudio, ADeviceThatIsMicrophoneAndSystemAudioIsRecordedOnce) {
  enum Dev { kMikrofon, kUsbMic, kCard, kTwinCard, kHeadsetOut };
  struct Device {
    std::string name;
    float heard;  // what the device delivers, on every stream opened on it
  };
  // Listed in this order; the twin is a second sound card of the same make, so a lookup of the
  // name finds the first card.
  const std::map<Dev, Device> devices = {{kMikrofon, {"Mikrofon", 0.2f}},
                                         {kUsbMic, {"USB-Mikrofon", 0.15f}},
                                         {kCard, {kSoundCard, 0.4f}},
                                         {kTwinCard, {kSoundCard, 0.05f}},
                                         {kHeadsetOut, {kHeadset, 0.1f}}};
  struct Case {
    const char* what;
    Dev default_input;
    std::optional<Dev> chosen_mic;  // by the page, by name
    // The default input is unplugged after the page's choices; the server then makes this
    // device the default input.
    std::optional<Dev> default_after_unplug;
    Dev mic;                    // what the recording opens
    std::optional<Dev> system;  // ... beside it
  };
  const Case cases[] = {
      {"no microphone: the default input is the output's monitor", kCard, {}, {}, kCard, {}},
      {"the microphone's default falls back to the output's monitor after an unplug", kUsbMic, {}, kCard, kCard,
       {}},
      {"the page chose the output's monitor as microphone", kMikrofon, kCard, {}, kCard, {}},
      {"a microphone and the output's monitor", kMikrofon, {}, {}, kMikrofon, kCard},
      {"a monitor as microphone and the output's monitor", kMikrofon, kHeadsetOut, {}, kHeadsetOut, kCard},
      {"the other card's monitor of the same name as default input", kTwinCard, {}, {}, kTwinCard, kCard},
  };
  host.remove_device(mic);
  for (const Case& c : cases) {
    std::map<Dev, int> id;
    std::map<int, float> heard;
    for (const auto& [dev, device] : devices) {
      id[dev] = host.add_device(testing::device_named(device.name));
      heard[id[dev]] = device.heard;
    }
    host.set_default_device(id[c.default_input]);
    host.set_default_output_monitor(id[kCard]);
    // What the page does: it chooses the answer of check_system_audio, and maybe a microphone.
    const json check = *call("check_system_audio");
    ASSERT_EQ(check, found(kSoundCard)) << c.what;
    ASSERT_TRUE(call("set_system_audio_device", {{"deviceName", check["device"]}}).ok());
    ASSERT_TRUE(call("set_audio_input", {{"deviceName", c.chosen_mic ? json(devices.at(*c.chosen_mic).name)
                                                                     : json(nullptr)}})
                    .ok());
    if (c.default_after_unplug) {
      host.remove_device(id[c.default_input]);
      host.set_default_device(id[*c.default_after_unplug]);
    }

    const size_t before = host.streams().size();
    test::LogCapture log(log::recorder(), "%v");
    ASSERT_TRUE(call("start_recording").ok()) << c.what;
    const auto streams = host.streams();
    std::vector<int> opened;
    for (size_t i = before; i < streams.size(); ++i) opened.push_back(streams[i]->device_id());
    std::vector<int> expected{id[c.mic]};
    if (c.system) expected.push_back(id[*c.system]);
    EXPECT_EQ(opened, expected) << c.what;
    EXPECT_EQ((*state->recorder.lock())->dual(), c.system.has_value()) << c.what;
    const std::string line =
        c.system ? "Dual-Stream aktiv: Mikrofon + " + std::string(kSoundCard)
                 : "Mikrofon und System-Audio sind dasselbe Gerät, " + std::string(kSoundCard) + " (" +
                       std::to_string(id[c.mic]) +
                       "): es wird nur einmal aufgenommen, ein zweiter Stream darauf nähme denselben Ton doppelt auf.";
    EXPECT_NE(log.text().find(line + "\n"), std::string::npos) << c.what << "\n" << log.text();

    // Every stream on a device hears what that device delivers: two frames, both channels.
    for (size_t i = before; i < streams.size(); ++i) {
      const float v = heard[streams[i]->device_id()];
      ASSERT_TRUE(streams[i]->push(std::vector<float>{v, v, v, v})) << c.what;
      streams[i]->wait_delivered();
    }
    // Without a model the stop ends in an error and the recording stays in its folder.
    (void)call("stop_recording");
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(home.recordings())) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u) << c.what;
    auto wav = platform::WavReader::open(kept[0]);
    ASSERT_TRUE(wav) << wav.error();
    std::vector<int16_t> samples(wav->len());
    samples.resize(wav->read_i16(samples));
    const float sum = heard[id[c.mic]] + (c.system ? recorder::kSystemGain * heard[id[*c.system]] : 0.0f);
    EXPECT_EQ(samples, std::vector<int16_t>(4, recorder::to_pcm16(sum))) << c.what;
    std::filesystem::remove(kept[0]);
    for (const auto& [dev, device_id] : id) host.remove_device(device_id);
  }
}

}  // namespace
}  // namespace vorblant
