#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

#include "audio_processing/wav_samples.hpp"
#include "platform/logging.hpp"
#include "platform/wav_writer.hpp"
#include "recorder/mixdown.hpp"
#include "recorder/recorder.hpp"

namespace vorblant::recorder {
namespace {

namespace fs = std::filesystem;

// Nothing writes to a buffer once its stream is destroyed, so its samples are taken over
// rather than copied.
SampleVector take(const SharedSampleBuffer& buffer) {
  auto lock = buffer->lock();
  return std::move(*lock);
}

// Writes the samples as 16-bit PCM and completes the file; gives their sum of squares for the
// level in the log.
Result<double> write_samples(platform::WavWriter& writer, std::span<const float> samples) {
  double sum_of_squares = 0.0;
  constexpr size_t kChunk = 4096;
  int16_t chunk[kChunk];
  for (size_t start = 0; start < samples.size(); start += kChunk) {
    const auto part = samples.subspan(start, std::min(kChunk, samples.size() - start));
    for (size_t i = 0; i < part.size(); ++i) {
      const double x = part[i];
      sum_of_squares += x * x;
      chunk[i] = to_pcm16(part[i]);
    }
    if (auto r = writer.write_samples(std::span<const int16_t>(chunk, part.size())); !r) {
      return err(r.error());
    }
  }
  if (auto r = writer.finalize(); !r) return err(r.error());
  return sum_of_squares;
}

// Where the temporary WAV stands after a failed write: nothing after a failed header, else
// the samples that reached it.
enum class Leftover { None, Partial };

// Writes into the temporary file the recorder has held open since its start, as long as its
// name still leads there.
Result<double> write_temporary(const fs::path& path, platform::UniqueFd file, platform::WavSpec spec,
                               std::span<const float> samples, Leftover& leftover) {
  leftover = Leftover::None;
  if (auto ours = platform::still_names(path, file.get()); !ours) return err(ours.error());
  auto writer = platform::WavWriter::start(std::move(file), spec);
  if (!writer) {
    std::error_code ignored;
    fs::remove(path, ignored);  // without its whole header it is no WAV file at all
    return err(writer.error());
  }
  leftover = Leftover::Partial;
  return write_samples(*writer, samples);
}

// Writes a new file at path; one that fails half-way is removed.
Result<double> write_new(const fs::path& path, platform::WavSpec spec, std::span<const float> samples) {
  double sum_of_squares = 0.0;
  auto written = platform::write_new_file(path, [&](platform::UniqueFd file) -> Result<void> {
    auto writer = platform::WavWriter::start(std::move(file), spec);
    if (!writer) return err(writer.error());
    auto sum = write_samples(*writer, samples);
    if (!sum) return err(sum.error());
    sum_of_squares = *sum;
    return {};
  });
  if (!written) return err(written.error());
  return sum_of_squares;
}

std::string not_saved(const std::string& temporary, const std::string& elsewhere) {
  std::string text = "Aufnahme nicht gespeichert: " + temporary;
  if (elsewhere != temporary) text += "; " + elsewhere;
  return text;
}

}  // namespace

Result<std::filesystem::path> Recorder::stop(std::unique_ptr<Recorder> recorder, const OtherPlace& elsewhere) {
  Recorder& rec = *recorder;
  (void)rec.mic_stream_->pause();
  if (rec.system_stream_) (void)rec.system_stream_->pause();
  rec.mic_stream_.reset();
  rec.system_stream_.reset();

  SampleVector samples = take(rec.mic_buffer_);
  {
    SampleVector sys = take(rec.system_buffer_);
    if (rec.dual_ && !sys.empty()) {
      std::vector<float> downmixed;
      std::span<const float> mono = sys.span();
      if (rec.system_channels_ > 1) {
        downmixed = audio_processing::downmix_to_mono(sys.span(), rec.system_channels_);
        sys.clear();
        mono = downmixed;
      }
      // A microphone that failed delivered nothing after its error, while the system audio
      // went on: the recording then runs to the end of the system track, the microphone
      // silent after its end, so the rest of the meeting is not dropped.
      if (rec.mic_failed_->load()) {
        const uint64_t frames = system_frames(mono.size(), rec.system_rate_, rec.mic_rate_);
        if (frames > samples.size() / rec.mic_channels_) {
          samples.resize(static_cast<size_t>(frames) * rec.mic_channels_);
        }
      }
      mix_into(samples.span(), rec.mic_channels_, rec.mic_rate_, mono, rec.system_rate_);
    }
  }

  const platform::WavSpec spec{rec.mic_channels_, rec.mic_rate_, 16, platform::SampleFormat::Int};
  fs::path path = rec.wav_path_;
  Leftover leftover;
  auto sum_of_squares = write_temporary(path, std::move(rec.wav_file_), spec, samples.span(), leftover);
  auto& log = log::recorder();
  if (!sum_of_squares && elsewhere) {
    auto other = elsewhere();
    auto there = other ? write_new(*other, spec, samples.span()) : Result<double>(err(other.error()));
    if (!there) return err(not_saved(sum_of_squares.error(), there.error()));
    log.warn("Temporäre WAV-Datei nicht geschrieben ({}); die Aufnahme liegt stattdessen in {}",
             sum_of_squares.error(), other->string());
    if (leftover == Leftover::Partial) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
    sum_of_squares = there;
    path = std::move(*other);
  }
  if (!sum_of_squares) return err(sum_of_squares.error());

  const double rms =
      std::sqrt(*sum_of_squares / static_cast<double>(std::max<size_t>(samples.size(), 1)));
  log.info("WAV geschrieben ({} Samples @ {}Hz, RMS={:.4f}, dual={}): {}", samples.size(),
           rec.mic_rate_, rms, rec.dual_, path.string());
  if (rms < 0.001) {
    log.warn(
        "RMS nahe Null – Stille erkannt. Mikrofonberechtigung prüfen (Datenschutz → Mikrofon).");
  }
  return path;
}

}  // namespace vorblant::recorder
