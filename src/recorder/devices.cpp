/*
 * Collects the names from a given device list, and finds one device by name in a fresh list,
 * moving it out to the caller.
 */
#include "recorder/devices.hpp"

namespace vorblant::recorder {

std::vector<std::string> input_device_names(const platform::DeviceList& devices) {
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (const auto& device : devices) {
    if (auto name = device->name()) names.push_back(std::move(*name));
  }
  return names;
}

Result<std::unique_ptr<platform::AudioDevice>> find_input_device(platform::AudioHost& host,
                                                                 std::string_view name) {
  auto devices = host.input_devices();
  if (!devices) return err(devices.error());
  for (auto& device : *devices) {
    const auto device_name = device->name();
    if (device_name && *device_name == name) return std::move(device);
    // A rejected device, one with an unreadable name included, is released before the next is
    // asked for its name.
    device.reset();
  }
  return std::unique_ptr<platform::AudioDevice>();
}

}  // namespace vorblant::recorder
