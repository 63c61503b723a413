#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands_support.hpp"
#include "lib/device_commands.hpp"
#include "log_capture.hpp"
#include "platform/logging.hpp"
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

}  // namespace
}  // namespace vorblant
