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

struct Written {
  uint64_t samples = 0;
  double sum_of_squares = 0.0;
};

Result<Written> write_wav(const std::filesystem::path& path, platform::WavSpec spec,
                          std::span<const float> samples) {
  auto writer = platform::WavWriter::create(path, spec);
  if (!writer) return err(writer.error());
  Written written;
  constexpr size_t kChunk = 4096;
  int16_t chunk[kChunk];
  for (size_t start = 0; start < samples.size(); start += kChunk) {
    const auto part = samples.subspan(start, std::min(kChunk, samples.size() - start));
    for (size_t i = 0; i < part.size(); ++i) {
      const double x = part[i];
      written.sum_of_squares += x * x;
      chunk[i] = to_pcm16(part[i]);
    }
    if (auto r = writer->write_samples(std::span<const int16_t>(chunk, part.size())); !r) {
      return err(r.error());
    }
    written.samples += part.size();
  }
  if (auto r = writer->finalize(); !r) return err(r.error());
  return written;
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

  auto written =
      write_wav(rec.wav_path_, {rec.mic_channels_, rec.mic_rate_, 16, platform::SampleFormat::Int},
                samples.span());
  if (!written) return err(written.error());
  const double rms = std::sqrt(written->sum_of_squares /
                               static_cast<double>(std::max<uint64_t>(written->samples, 1)));
  auto& log = log::recorder();
  log.info("WAV geschrieben ({} Samples @ {}Hz, RMS={:.4f}, dual={}): {}", written->samples,
           rec.mic_rate_, rms, rec.dual_, rec.wav_path_.string());
  if (rms < 0.001) {
    log.warn(
        "RMS nahe Null – Stille erkannt. Mikrofonberechtigung prüfen (Datenschutz → Mikrofon).");
  }
  return rec.wav_path_;
}

}  // namespace vorblant::recorder
