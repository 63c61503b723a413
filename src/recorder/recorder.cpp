#include "recorder/recorder.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "platform/logging.hpp"
#include "platform/temp_file.hpp"
#include "recorder/devices.hpp"

namespace vorblant::recorder {
namespace {

// Zero channels or a zero rate can't be captured, mixed or written as WAV.
Result<platform::StreamConfig> usable_config(const platform::AudioDevice& device) {
  auto config = device.default_input_config();
  if (!config) return config;
  if (config->channels == 0 || config->sample_rate == 0) {
    return err(fmt::format("Das Eingabegerät meldet kein verwendbares Aufnahmeformat ({} {}, {} Hz).",
                           config->channels, config->channels == 1 ? "Kanal" : "Kanäle",
                           config->sample_rate));
  }
  return config;
}

struct OpenedStream {
  std::unique_ptr<platform::InputStream> stream;
  platform::StreamConfig config;
};

Result<OpenedStream> open_stream(const platform::AudioDevice& device,
                                 const SharedSampleBuffer& buffer,
                                 platform::ErrorCallback on_error) {
  auto config = usable_config(device);
  if (!config) return err(config.error());
  auto stream = device.build_input_stream(*config, make_data_callback(buffer), std::move(on_error));
  if (!stream) return err(stream.error());
  return OpenedStream{std::move(*stream), *config};
}

void log_system_error(const std::string& text) {
  log::recorder().error("System-Audio-Fehler: {}", text);
}

Result<std::unique_ptr<platform::AudioDevice>> find_system_device(platform::AudioHost& host,
                                                                  const std::string& name) {
  auto device = find_input_device(host, name);
  if (!device) return err(device.error());
  if (!*device) return err(fmt::format("Gerät '{}' nicht gefunden.", name));
  return device;
}

// A missing, unwritable or full temporary folder must not keep a recording from starting.
Result<platform::TempFile> create_wav_file(const std::optional<std::filesystem::path>& spare_folder) {
  auto wav = platform::create_temp_file(".wav");
  if (wav || !spare_folder) return wav;
  std::error_code ignored;
  std::filesystem::create_directories(*spare_folder, ignored);
  auto spare = platform::create_temp_file_in(*spare_folder, ".wav");
  if (!spare) return wav;
  log::recorder().warn("Temporärer Ordner nicht nutzbar ({}); die Aufnahme entsteht in {}", wav.error(),
                       spare->path.string());
  return spare;
}

}  // namespace

Result<std::unique_ptr<Recorder>> Recorder::create(platform::AudioHost& host,
                                                   std::optional<std::string> mic_name,
                                                   std::optional<std::string> system_name,
                                                   const std::optional<std::filesystem::path>& spare_folder) {
  std::unique_ptr<platform::AudioDevice> mic_device;
  if (mic_name) {
    auto found = find_input_device(host, *mic_name);
    if (!found) return err(found.error());
    if (!*found) return err(fmt::format("Eingabegerät '{}' nicht gefunden.", *mic_name));
    mic_device = std::move(*found);
  } else {
    mic_device = host.default_input_device();
    if (!mic_device) return err("Kein Eingabegerät gefunden.");
  }

  // Built inside its owner from the start, so every failure below tears down, in the
  // destructor's order, whatever was opened before it.
  std::unique_ptr<Recorder> rec(new Recorder());
  rec->mic_buffer_ = std::make_shared<SampleBuffer>();
  auto mic = open_stream(*mic_device, rec->mic_buffer_, [failed = rec->mic_failed_](const std::string& text) {
    failed->store(true);
    log::recorder().error("Mikrofon-Fehler: {}", text);
  });
  if (!mic) return err(mic.error());
  rec->mic_stream_ = std::move(mic->stream);
  rec->mic_rate_ = mic->config.sample_rate;
  rec->mic_channels_ = mic->config.channels;
  const std::string mic_id = mic_device->id();
  mic_device.reset();

  rec->system_buffer_ = std::make_shared<SampleBuffer>();
  rec->system_rate_ = rec->mic_rate_;
  rec->system_channels_ = rec->mic_channels_;
  if (system_name) {
    auto device = find_system_device(host, *system_name);
    // On a desktop without a microphone the default input is the output's monitor, the very
    // device that system audio names: a second stream on it would add the far side to itself
    // in the mix-down (1.75 times its level, clipping loud speech). Recorded once, it is there
    // at its own level.
    if (device && !mic_id.empty() && (*device)->id() == mic_id) {
      log::recorder().info("Mikrofon und System-Audio sind dasselbe Gerät, {} ({}): es wird nur einmal "
                           "aufgenommen, ein zweiter Stream darauf nähme denselben Ton doppelt auf.",
                           *system_name, mic_id);
    } else {
      auto system = device ? open_stream(**device, rec->system_buffer_, &log_system_error)
                           : Result<OpenedStream>(err(device.error()));
      if (system) {
        log::recorder().info("Dual-Stream aktiv: Mikrofon + {}", *system_name);
        rec->system_stream_ = std::move(system->stream);
        rec->system_rate_ = system->config.sample_rate;
        rec->system_channels_ = system->config.channels;
        rec->dual_ = true;
      } else {
        log::recorder().warn("System-Audio nicht verfügbar ({}), nur Mikrofon.", system.error());
      }
    }
  }

  auto wav = create_wav_file(spare_folder);
  if (!wav) return err(wav.error());
  rec->wav_path_ = std::move(wav->path);
  rec->wav_file_ = std::move(wav->fd);
  return rec;
}

Result<void> Recorder::start() {
  if (auto r = mic_stream_->play(); !r) return r;
  if (system_stream_) {
    if (auto r = system_stream_->play(); !r) {
      log::recorder().warn("BlackHole-Stream konnte nicht gestartet werden: {}", r.error());
    }
  }
  log::recorder().info("Aufnahme gestartet ({}Hz, {}ch, dual={})", mic_rate_, mic_channels_, dual_);
  return {};
}

// A microphone that went away (unplugged, its module unloaded) while the system audio is still
// there must not hold the recording in its state: the system stream follows the request on its
// own, and the stop pads the microphone's track with silence to the system track's length, as
// after an unplug mid-recording. Any other refusal of the microphone is the answer.
Result<void> Recorder::change_streams(Result<void> (platform::InputStream::*change)()) {
  if (auto r = ((*mic_stream_).*change)(); !r) {
    const bool gone = mic_failed_->load() || r.error() == platform::audio_error::kStreamDeviceGone;
    if (!gone || !system_stream_) return r;
    mic_failed_->store(true);
    log::recorder().warn("Mikrofon nicht mehr verfügbar ({}); die Aufnahme geht mit dem System-Audio weiter, "
                         "das Mikrofon bleibt still.",
                         r.error());
  }
  if (system_stream_) (void)((*system_stream_).*change)();
  return {};
}

Result<void> Recorder::pause() {
  if (auto r = change_streams(&platform::InputStream::pause); !r) return r;
  auto& log = log::recorder();
  if (log.should_log(spdlog::level::info)) {
    const size_t buffered = mic_buffer_->lock()->size();
    log.info("Aufnahme pausiert ({} Samples gepuffert)", buffered);
  }
  return {};
}

Result<void> Recorder::resume() {
  if (auto r = change_streams(&platform::InputStream::play); !r) return r;
  log::recorder().info("Aufnahme fortgesetzt");
  return {};
}

Recorder::~Recorder() {
  mic_stream_.reset();
  system_stream_.reset();
  if (wav_file_ && platform::still_names(wav_path_, wav_file_.get())) {
    std::error_code ignored;
    std::filesystem::remove(wav_path_, ignored);
  }
}

}  // namespace vorblant::recorder
