#pragma once
// One recording in progress: a capture stream on the microphone, optionally a second one on a
// system-audio (loopback) device, each filling a buffer of its own until the stop mixes them
// into one WAV file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_host.hpp"
#include "platform/result.hpp"
#include "recorder/sample_buffer.hpp"

namespace vorblant::recorder {

class Recorder {
 public:
  // Opens the streams idle. No microphone name means the default input device; a
  // system-audio device that can't be used is logged and leaves a microphone-only recorder.
  static Result<std::unique_ptr<Recorder>> create(platform::AudioHost& host,
                                                  std::optional<std::string> mic_name,
                                                  std::optional<std::string> system_name);

  // Starts capture; fails only when the microphone stream can't be played.
  Result<void> start();
  // Fails only when the microphone stream can't be paused.
  Result<void> pause();
  // Fails only when the microphone stream can't be played again.
  Result<void> resume();

  // Ends the recording: stops the streams, mixes the system audio into the microphone signal
  // and writes a 16-bit WAV file at wav_path(), which it returns; or the writer's error text.
  static Result<std::filesystem::path> stop(std::unique_ptr<Recorder> recorder);

  // Stops the microphone stream, then the system-audio stream; the samples are lost.
  ~Recorder();
  Recorder(Recorder&&) noexcept = default;
  Recorder& operator=(Recorder&&) = delete;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Whether the system-audio stream was built (reported to the page as dual_stream).
  bool dual() const { return dual_; }
  const std::filesystem::path& wav_path() const { return wav_path_; }
  uint32_t mic_rate() const { return mic_rate_; }
  uint32_t system_rate() const { return system_rate_; }
  uint16_t mic_channels() const { return mic_channels_; }
  uint16_t system_channels() const { return system_channels_; }
  const SharedSampleBuffer& mic_buffer() const { return mic_buffer_; }
  const SharedSampleBuffer& system_buffer() const { return system_buffer_; }

 private:
  Recorder() = default;

  std::unique_ptr<platform::InputStream> mic_stream_;
  std::unique_ptr<platform::InputStream> system_stream_;  // present exactly when dual_
  std::filesystem::path wav_path_;
  SharedSampleBuffer mic_buffer_;
  SharedSampleBuffer system_buffer_;
  uint32_t mic_rate_ = 0;
  uint32_t system_rate_ = 0;
  uint16_t mic_channels_ = 0;
  uint16_t system_channels_ = 0;
  bool dual_ = false;
};

}  // namespace vorblant::recorder
