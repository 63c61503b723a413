#pragma once
// Input devices by name: what the device menus show and how a stored choice is found again.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_host.hpp"
#include "platform/result.hpp"

namespace vorblant::recorder {

// The readable names of an enumeration, in its order; duplicates stay, unreadable names are
// left out.
std::vector<std::string> input_device_names(const platform::DeviceList& devices);

// Enumerates afresh and returns the first device whose name equals `name` byte for byte; a
// null pointer when none does; the layer's error text when the enumeration fails.
Result<std::unique_ptr<platform::AudioDevice>> find_input_device(platform::AudioHost& host,
                                                                 std::string_view name);

}  // namespace vorblant::recorder
