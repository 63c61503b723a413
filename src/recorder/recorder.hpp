#pragma once
// One recording in progress: a capture stream on the microphone, optionally a second one on a
// system-audio (loopback) device, each filling a buffer of its own until the stop mixes them
// into one WAV file.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_host.hpp"
#include "platform/fd_io.hpp"
#include "platform/result.hpp"
#include "recorder/sample_buffer.hpp"

namespace vorblant::recorder {

class Recorder {
 public:
  // Opens the streams idle. No microphone name means the default input device; a
  // system-audio device that can't be used is logged and leaves a microphone-only recorder.
  // A system-audio device that is the microphone itself (by its identity in the sound system,
  // not its name) is recorded once, as the microphone, and the log says so.
  // The WAV file is made in the temporary folder, or, when that can't take it, in
  // `spare_folder` (made if need be) when one is given.
  static Result<std::unique_ptr<Recorder>> create(platform::AudioHost& host,
                                                  std::optional<std::string> mic_name,
                                                  std::optional<std::string> system_name,
                                                  const std::optional<std::filesystem::path>& spare_folder = {});

  // Starts capture; fails only when the microphone stream can't be played.
  Result<void> start();
  // Fails only when the microphone stream can't be paused, or it is gone and there is no
  // system-audio stream to go on with.
  Result<void> pause();
  // Fails only when the microphone stream can't be played again, or it is gone and there is
  // no system-audio stream to go on with.
  Result<void> resume();

  // Another place for the WAV file when the temporary one can't be written: a new path,
  // where nothing stands yet, or the reason there is none.
  using OtherPlace = std::function<Result<std::filesystem::path>()>;

  // Ends the recording: stops the streams, mixes the system audio into the microphone signal
  // and writes a 16-bit WAV file at wav_path(), which it returns; or the writer's error text.
  // When that file can't be written and `elsewhere` is given, the recording goes to the place
  // it names instead (written to the disk, and that path is returned), so one free place is
  // enough; when both fail, the error says that the recording was not saved. The answer says
  // what stays: a temporary file cut off part-way stays as a WAV file of what reached it, and
  // the error names it; one without a sample in it goes. Writing asks the heap for nothing, so
  // memory running out can't cost the recording.
  static Result<std::filesystem::path> stop(std::unique_ptr<Recorder> recorder,
                                            const OtherPlace& elsewhere = {});

  // Stops the microphone stream, then the system-audio stream; the samples are lost, and the
  // empty temporary file goes.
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
  void end_capture() noexcept;  // stops the streams and destroys them
  Result<void> change_streams(Result<void> (platform::InputStream::*change)());

  std::unique_ptr<platform::InputStream> mic_stream_;
  std::unique_ptr<platform::InputStream> system_stream_;  // present exactly when dual_
  // Created when the recorder is, and held open until the stop writes into it: in a folder
  // shared with other users, nobody else can take the name or put a file of theirs there.
  std::filesystem::path wav_path_;
  platform::UniqueFd wav_file_;
  // Set by the microphone's error callback: its stream may have ended before the stop.
  std::shared_ptr<std::atomic<bool>> mic_failed_ = std::make_shared<std::atomic<bool>>(false);
  SharedSampleBuffer mic_buffer_;
  SharedSampleBuffer system_buffer_;
  uint32_t mic_rate_ = 0;
  uint32_t system_rate_ = 0;
  uint16_t mic_channels_ = 0;
  uint16_t system_channels_ = 0;
  bool dual_ = false;
};

}  // namespace vorblant::recorder
