#pragma once
// The commands answered at once on the calling thread: device names, the system-audio check,
// the recording flags and the system-audio method.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_state.hpp"
#include "platform/audio_host.hpp"

namespace vorblant {

// The input-device names in enumeration order; an empty array when enumeration fails.
nlohmann::json list_audio_inputs(platform::AudioHost& host);

// The first name, in the given order, that contains one of the loopback-driver names.
std::optional<std::string> find_system_audio_device(const std::vector<std::string>& names);

// SystemAudioCheck: {"available": bool, "device": name or null}. The device is the first one
// named like a loopback driver, else the monitor of the default output.
nlohmann::json check_system_audio(platform::AudioHost& host);

// The system-audio device a recording starting now captures, given the one chosen. A choice
// of an output's monitor (what check_system_audio answers without a loopback device) names the
// output of the day it was made: when another output has become the default since, or that
// one is gone, the default output's monitor is taken instead, and the change logged. A loopback
// device of the user's own and any other listed device stay as chosen.
std::optional<std::string> system_audio_for_recording(platform::AudioHost& host,
                                                      std::optional<std::string> chosen);

// RecordingState: {"recording": bool, "paused": bool}, the two flags read one after the other.
nlohmann::json get_recording_state(AppState& state);

// The same without waiting: none when another thread holds either flag at the moment.
std::optional<nlohmann::json> try_get_recording_state(AppState& state);

// How system audio is captured on this platform: "blackhole".
nlohmann::json system_audio_method();

}  // namespace vorblant
