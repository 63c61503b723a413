#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/exception_text.hpp"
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

// Writes the recording block by block as 16-bit PCM and completes the file; gives the sum of
// squares of the samples for the level in the log. Needs nothing from the heap.
Result<double> write_samples(platform::WavWriter& writer, MixedSamples& signal, bool durable) {
  double sum_of_squares = 0.0;
  constexpr size_t kBlock = 4096;
  float block[kBlock];
  int16_t pcm[kBlock];
  for (uint64_t at = 0; at < signal.size();) {
    const size_t n = signal.read(at, block);
    for (size_t i = 0; i < n; ++i) {
      const double x = block[i];
      sum_of_squares += x * x;
      pcm[i] = to_pcm16(block[i]);
    }
    if (auto r = writer.write_samples(std::span<const int16_t>(pcm, n)); !r) return err(r.error());
    at += n;
  }
  if (auto r = writer.finalize(durable); !r) return err(r.error());
  return sum_of_squares;
}

// What a failed write left in the temporary file: nothing after a failed header, else a WAV
// file of the samples that reached it (perhaps none).
struct Leftover {
  bool file = false;
  uint64_t samples = 0;
};

// Writes into the temporary file the recorder has held open since its start, as long as its
// name still leads there.
Result<double> write_temporary(const fs::path& path, platform::UniqueFd file, platform::WavSpec spec,
                               MixedSamples& signal, Leftover& leftover) {
  leftover = {};
  if (auto ours = platform::still_names(path, file.get()); !ours) return err(ours.error());
  std::optional<platform::WavWriter> writer;
  {
    auto started = platform::WavWriter::start(std::move(file), spec);
    if (!started) {
      std::error_code ignored;
      fs::remove(path, ignored);  // without its whole header it is no WAV file at all
      return err(started.error());
    }
    writer.emplace(std::move(*started));
  }
  auto sum = write_samples(*writer, signal, false);
  if (!sum) {
    writer.reset();  // cuts the file back to the samples that reached it
    leftover = {true, 0};
    auto written = platform::WavWriter::header_size(spec.channels);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec && size > written) leftover.samples = (size - written) / 2;
  }
  return sum;
}

// Writes a new file at path, its contents and name on the disk before it counts as written;
// one that fails half-way is removed.
Result<double> write_new(const fs::path& path, platform::WavSpec spec, MixedSamples& signal) {
  double sum_of_squares = 0.0;
  auto written = platform::write_new_file(path, [&](platform::UniqueFd file) -> Result<void> {
    auto writer = platform::WavWriter::start(std::move(file), spec);
    if (!writer) return err(writer.error());
    auto sum = write_samples(*writer, signal, true);
    if (!sum) return err(sum.error());
    sum_of_squares = *sum;
    return platform::sync_folder_of(path);
  });
  if (!written) return err(written.error());
  return sum_of_squares;
}

std::string reasons(const std::string& temporary, const std::string& elsewhere) {
  return elsewhere == temporary ? temporary : temporary + "; " + elsewhere;
}

// The other place, tried when the temporary file could not be written; the path written or
// why it failed.
Result<fs::path> write_elsewhere(const Recorder::OtherPlace& elsewhere, platform::WavSpec spec,
                                 MixedSamples& signal, double& sum_of_squares) {
  try {
    auto other = elsewhere();
    if (!other) return other;
    auto there = write_new(*other, spec, signal);
    if (!there) return err(there.error());
    sum_of_squares = *there;
    return other;
  } catch (const std::exception& e) {
    return err(platform::exception_text(e));
  }
}

}  // namespace

void Recorder::end_capture() noexcept {
  // A pause that fails (or can't be asked for when memory runs out) changes nothing: the
  // streams are destroyed next all the same.
  try {
    (void)mic_stream_->pause();
  } catch (...) {
  }
  try {
    if (system_stream_) (void)system_stream_->pause();
  } catch (...) {
  }
  mic_stream_.reset();
  system_stream_.reset();
}

Result<std::filesystem::path> Recorder::stop(std::unique_ptr<Recorder> recorder, const OtherPlace& elsewhere) {
  Recorder& rec = *recorder;
  rec.end_capture();

  const SampleVector mic = take(rec.mic_buffer_);
  const SampleVector sys = take(rec.system_buffer_);
  // A microphone that failed delivered nothing after its error, while the system audio went
  // on: the recording then runs to the end of the system track, so the rest of the meeting is
  // not dropped.
  MixedSamples signal({mic.span(), rec.mic_channels_, rec.mic_rate_,
                       rec.dual_ ? sys.span() : std::span<const float>(), rec.system_channels_,
                       rec.system_rate_, rec.mic_failed_->load()});

  const platform::WavSpec spec{rec.mic_channels_, rec.mic_rate_, 16, platform::SampleFormat::Int};
  Leftover leftover;
  auto sum_of_squares = write_temporary(rec.wav_path_, std::move(rec.wav_file_), spec, signal, leftover);
  // Moved, not copied: past this point the stop asks the heap for nothing until the file is
  // complete.
  fs::path path = std::move(rec.wav_path_);
  auto& log = log::recorder();
  if (!sum_of_squares && elsewhere) {
    double there_sum = 0.0;
    auto other = write_elsewhere(elsewhere, spec, signal, there_sum);
    if (!other) {
      const std::string why = reasons(sum_of_squares.error(), other.error());
      if (leftover.samples > 0) return err("Aufnahme nur teilweise gespeichert (" + why + "): " + path.string());
      std::error_code ignored;
      if (leftover.file) fs::remove(path, ignored);  // a header without audio
      return err("Aufnahme nicht gespeichert: " + why);
    }
    log.warn("Temporäre WAV-Datei nicht geschrieben ({}); die Aufnahme liegt stattdessen in {}",
             sum_of_squares.error(), other->native());
    if (leftover.file) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
    sum_of_squares = there_sum;
    path = std::move(*other);
  }
  if (!sum_of_squares) {
    if (leftover.samples > 0) {
      return err("Aufnahme nur teilweise gespeichert (" + sum_of_squares.error() + "): " + path.string());
    }
    std::error_code ignored;
    if (leftover.file) fs::remove(path, ignored);
    return err(sum_of_squares.error());
  }

  const double rms = std::sqrt(*sum_of_squares / static_cast<double>(std::max<uint64_t>(signal.size(), 1)));
  log.info("WAV geschrieben ({} Samples @ {}Hz, RMS={:.4f}, dual={}): {}", signal.size(), rec.mic_rate_, rms,
           rec.dual_, path.native());
  if (rms < 0.001) {
    log.warn(
        "RMS nahe Null – Stille erkannt. Mikrofonberechtigung prüfen (Datenschutz → Mikrofon).");
  }
  return path;
}

}  // namespace vorblant::recorder
