#include "lib/immediate_commands.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "lib/device_commands.hpp"
#include "platform/logging.hpp"
#include "recorder/devices.hpp"

namespace vorblant {
namespace {

constexpr std::array<std::string_view, 5> kSystemAudioPatterns = {"BlackHole", "Loopback", "Soundflower",
                                                                  "Virtual Audio Cable", "VB-Audio"};

std::vector<std::string> device_names(platform::AudioHost& host) {
  auto devices = host.input_devices();
  if (!devices) return {};
  return recorder::input_device_names(*devices);
}

nlohmann::json recording_state(bool recording, bool paused) {
  return {{"recording", recording}, {"paused", paused}};
}

// The name of the monitor of the default output, asked afresh; none without an output.
std::optional<std::string> default_monitor_name(platform::AudioHost& host) {
  auto monitor = host.default_output_monitor();
  return monitor ? monitor->name() : std::nullopt;
}

// Only a device that the list shows can be chosen and found again when a recording starts.
bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The name under which the list shows the monitor of the default output, asked afresh.
std::optional<std::string> output_monitor_name(platform::AudioHost& host, const std::vector<std::string>& names) {
  std::optional<std::string> name = default_monitor_name(host);
  if (!name || !listed(names, *name)) return std::nullopt;
  return name;
}

}  // namespace

nlohmann::json list_audio_inputs(platform::AudioHost& host) { return device_names(host); }

std::optional<std::string> find_system_audio_device(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    for (std::string_view pattern : kSystemAudioPatterns) {
      if (name.find(pattern) != std::string::npos) return name;
    }
  }
  return std::nullopt;
}

nlohmann::json check_system_audio(platform::AudioHost& host) {
  const std::vector<std::string> names = device_names(host);
  // A loopback device the user made wins; without one, what the speakers play is the far side
  // of a call.
  std::optional<std::string> device = find_system_audio_device(names);
  if (!device) device = output_monitor_name(host, names);
  return {{"available", device.has_value()}, {"device", device ? nlohmann::json(*device) : nlohmann::json(nullptr)}};
}

std::optional<std::string> system_audio_for_recording(platform::AudioHost& host,
                                                      std::optional<std::string> chosen) {
  if (!chosen || find_system_audio_device({*chosen})) return chosen;
  // Asked first: while the choice is the default output still, nothing more need be asked.
  const std::optional<std::string> current = default_monitor_name(host);
  if (!current || current == chosen) return chosen;
  auto devices = host.input_devices();
  if (!devices || !listed(recorder::input_device_names(*devices), *current)) return chosen;
  const auto same_name = [&](const std::unique_ptr<platform::AudioDevice>& d) { return d->name() == chosen; };
  const auto found = std::find_if(devices->begin(), devices->end(), same_name);
  if (found != devices->end() && !(*found)->monitors_output()) return chosen;
  // The choice came from a page: written in the form that can't forge a log line.
  log::lib().info("System-Audio folgt der Standardausgabe: {} statt {}", device_choice_debug_form(current),
                  device_choice_debug_form(chosen));
  return current;
}

nlohmann::json get_recording_state(AppState& state) {
  bool recording = *state.is_recording.lock();
  bool paused = *state.is_paused.lock();
  return recording_state(recording, paused);
}

std::optional<nlohmann::json> try_get_recording_state(AppState& state) {
  bool recording;
  {
    auto lock = state.is_recording.try_lock();
    if (!lock) return std::nullopt;
    recording = **lock;
  }
  auto lock = state.is_paused.try_lock();
  if (!lock) return std::nullopt;
  return recording_state(recording, **lock);
}

nlohmann::json system_audio_method() { return "blackhole"; }

}  // namespace vorblant
