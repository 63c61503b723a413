#pragma once
// The audio host over a PulseAudio server (also PipeWire's pulse server): the input devices are
// the server's sources, monitors included, named by their description.
#include <optional>
#include <string>

#include "platform/audio_host.hpp"

struct pa_source_info;

namespace vorblant::platform {

class PulseAudioHost : public AudioHost {
 public:
  // `server`: a server address as PULSE_SERVER takes it; none means the usual lookup
  // (PULSE_SERVER, then the session's socket under XDG_RUNTIME_DIR).
  explicit PulseAudioHost(std::optional<std::string> server = std::nullopt);

  Result<DeviceList> input_devices() override;
  std::unique_ptr<AudioDevice> default_input_device() override;
  std::unique_ptr<AudioDevice> default_output_monitor() override;

 private:
  std::optional<std::string> server_;
};

namespace detail {
// False for a source whose ports are all known to be unavailable (nothing plugged into the
// jack); a source without ports, or with one that may be in use, counts as plugged in.
bool source_plugged_in(const pa_source_info& info);
}  // namespace detail

}  // namespace vorblant::platform
