#include <cmath>
#include <utility>

#include "audio_processing/wav_samples.hpp"
#include "platform/logging.hpp"
#include "platform/wav_writer.hpp"
#include "recorder/mixdown.hpp"
#include "recorder/recorder.hpp"

namespace vorblant::recorder {
namespace {

// Nothing writes to a buffer once its stream is destroyed, so its samples are taken over
// rather than copied.
SampleVector take(const SharedSampleBuffer& buffer) {
  auto lock = buffer->lock();
  return std::move(*lock);
}

// Writes the samples as 16-bit PCM; gives their sum of squares for the level in the log.
Result<double> write_wav(const std::filesystem::path& path, platform::WavSpec spec,
                         std::span<const float> samples) {
  auto writer = platform::WavWriter::create(path, spec);
  if (!writer) return err(writer.error());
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
    if (auto r = writer->write_samples(std::span<const int16_t>(chunk, part.size())); !r) {
      return err(r.error());
    }
  }
  if (auto r = writer->finalize(); !r) return err(r.error());
  return sum_of_squares;
}

}  // namespace

Result<std::filesystem::path> Recorder::stop(std::unique_ptr<Recorder> recorder) {
  Recorder& rec = *recorder;
  (void)rec.mic_stream_->pause();
  if (rec.system_stream_) (void)rec.system_stream_->pause();
  rec.mic_stream_.reset();
  rec.system_stream_.reset();

  SampleVector samples = take(rec.mic_buffer_);
  {
    SampleVector sys = take(rec.system_buffer_);
    if (rec.dual_ && !sys.empty()) {
      if (rec.system_channels_ > 1) {
        std::vector<float> mono =
            audio_processing::downmix_to_mono(sys.span(), rec.system_channels_);
        sys.clear();
        mix_into(samples.span(), rec.mic_channels_, rec.mic_rate_, mono, rec.system_rate_);
      } else {
        mix_into(samples.span(), rec.mic_channels_, rec.mic_rate_, sys.span(), rec.system_rate_);
      }
    }
  }

  auto sum_of_squares =
      write_wav(rec.wav_path_, {rec.mic_channels_, rec.mic_rate_, 16, platform::SampleFormat::Int},
                samples.span());
  if (!sum_of_squares) return err(sum_of_squares.error());
  const double rms =
      std::sqrt(*sum_of_squares / static_cast<double>(std::max<size_t>(samples.size(), 1)));
  auto& log = log::recorder();
  log.info("WAV geschrieben ({} Samples @ {}Hz, RMS={:.4f}, dual={}): {}", samples.size(),
           rec.mic_rate_, rms, rec.dual_, rec.wav_path_.string());
  if (rms < 0.001) {
    log.warn(
        "RMS nahe Null – Stille erkannt. Mikrofonberechtigung prüfen (Datenschutz → Mikrofon).");
  }
  return rec.wav_path_;
}

}  // namespace vorblant::recorder
