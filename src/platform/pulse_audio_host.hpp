#pragma once
// The audio host over a PulseAudio server (also PipeWire's pulse server): the input devices are
// the server's sources, monitors included, named by their description.
#include <optional>
#include <string>

#include "platform/audio_host.hpp"

namespace vorblant::platform {

class PulseAudioHost : public AudioHost {
 public:
  // `server`: a server address as PULSE_SERVER takes it; none means the usual lookup
  // (PULSE_SERVER, then the session's socket under XDG_RUNTIME_DIR).
  explicit PulseAudioHost(std::optional<std::string> server = std::nullopt);

  Result<DeviceList> input_devices() override;
  std::unique_ptr<AudioDevice> default_input_device() override;

 private:
  std::optional<std::string> server_;
};

}  // namespace vorblant::platform
