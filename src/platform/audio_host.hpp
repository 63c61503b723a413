#pragma once
// The audio device layer: input devices, their default configuration and 32-bit float capture
// streams. One implementation per sound system (PulseAudio here; WASAPI would sit beside it)
// plus an in-memory host for tests.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace vorblant::platform {

// Error texts of the layer, as they reach the user and the log.
namespace audio_error {
inline constexpr const char* kBackendPrefix = "A backend-specific error has occurred: ";
inline constexpr const char* kDeviceGone =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr const char* kStreamTypeNotSupported =
    "The requested stream type is not supported by the device.";
inline constexpr const char* kConfigNotSupported =
    "The requested stream configuration is not supported by the device.";
inline constexpr const char* kInvalidArgument =
    "The requested device does not support this capability (invalid argument)";
inline constexpr const char* kStreamIdOverflow = "Adding a new stream ID would cause an overflow";
inline constexpr const char* kStreamDeviceGone =
    "the device associated with the stream is no longer available";

// "A backend-specific error has occurred: " + the sound system's own description.
std::string backend(std::string_view description);
// The backend text for an exception that a callback let out ("out of memory" for bad_alloc).
std::string from_exception(std::exception_ptr error);
}  // namespace audio_error

// Text from the sound system as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Channel count and sample rate of a capture stream.
struct StreamConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
};

// Called on the stream's audio thread with one block of interleaved samples. An exception it
// lets out ends the stream: the error callback gets its text, and no block follows.
using DataCallback = std::function<void(std::span<const float> block)>;
// Called on the stream's audio thread with the layer's error text, once per stream error.
using ErrorCallback = std::function<void(const std::string& text)>;

// A capture stream. Built idle; play and pause only pass a request to the audio thread and
// return at once. Destruction stops capture, ends and joins the audio thread and drops both
// callbacks. Play, pause and destruction may come from any thread.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Result<void> play() = 0;
  virtual Result<void> pause() = 0;
};

// One input device as one enumeration saw it.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // The human-readable name as UTF-8 (invalid sequences replaced by U+FFFD); none when the
  // sound system gives no name.
  virtual std::optional<std::string> name() const = 0;
  // The device's identity in the sound system (on PulseAudio the source's own name): two
  // devices may share a name, never an identity. Empty when the sound system gives none.
  virtual std::string id() const = 0;
  // Channel count and rate the device captures in by default.
  virtual Result<StreamConfig> default_input_config() const = 0;
  // An idle 32-bit float stream with that layout, calling back on an audio thread of its own.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                                  DataCallback on_data,
                                                                  ErrorCallback on_error) const = 0;
  // Whether the device carries what an output plays (on PulseAudio a sink's monitor) rather
  // than a microphone or a loopback driver of its own.
  virtual bool monitors_output() const { return false; }
};

using DeviceList = std::vector<std::unique_ptr<AudioDevice>>;

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // A fresh enumeration of the input devices, in the sound system's order.
  virtual Result<DeviceList> input_devices() = 0;
  // The sound system's default input device; none when there is none or nobody answers.
  virtual std::unique_ptr<AudioDevice> default_input_device() = 0;
  // The input device that carries what the default output plays (on PulseAudio the monitor of
  // the default sink), as the server names it at this moment: it moves when headphones take
  // over. None when there is no output or nobody answers.
  virtual std::unique_ptr<AudioDevice> default_output_monitor() = 0;
};

// The process-wide host of this platform (PulseAudio).
AudioHost& default_audio_host();

}  // namespace vorblant::platform
