#include "vad/speech_ratio.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio_processing/resample.hpp"
#include "audio_processing/wav_samples.hpp"
#include "platform/logging.hpp"
#include "platform/wav_reader.hpp"
#include "vad/fvad.h"

namespace vorblant::vad {
namespace {

constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kFrame = 480;  // 30 ms at 16 kHz

std::int16_t to_i16(double v) {
  if (std::isnan(v)) return 0;
  if (v < -32768.0) v = -32768.0;
  if (v > 32767.0) v = 32767.0;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(v));
}

std::vector<std::int16_t> float_to_i16(std::span<const float> samples) {
  std::vector<std::int16_t> out;
  out.reserve(samples.size());
  for (float x : samples) out.push_back(to_i16(static_cast<double>(x * 32767.0f)));
  return out;
}

// The mono 16-bit samples of the file at its own rate, or nothing when none can be read.
std::vector<std::int16_t> mono_i16(platform::WavReader& reader) {
  const std::uint16_t channels = reader.channels();
  if (reader.sample_format() == platform::SampleFormat::Int) {
    auto samples = audio_processing::read_i16_samples(reader);
    if (channels > 1) samples = audio_processing::downmix_i16_to_mono(samples, channels);
    return samples;
  }
  auto samples = audio_processing::read_f32_samples(reader);
  if (channels > 1) samples = audio_processing::downmix_to_mono(samples, channels);
  return float_to_i16(samples);
}

// Linear interpolation to 16 kHz, produced sample by sample as the frames ask for it, so that
// a file with an absurdly low rate costs time but no memory.
class LinearTo16k {
 public:
  LinearTo16k(std::span<const std::int16_t> samples, std::uint32_t rate)
      : samples_(samples),
        step_(static_cast<double>(rate) / kRate),
        count_(audio_processing::saturating_count(
            std::floor(static_cast<double>(samples.size()) / step_))) {}

  std::uint64_t size() const { return count_; }

  std::int16_t operator[](std::uint64_t i) const {
    const double pos = static_cast<double>(i) * step_;
    const double base = std::floor(pos);
    const auto idx = static_cast<std::uint64_t>(base);
    const double a = idx < samples_.size() ? samples_[idx] : 0.0;
    const double b = idx + 1 < samples_.size() ? samples_[idx + 1] : 0.0;
    return to_i16((b - a) * (pos - base) + a);
  }

 private:
  std::span<const std::int16_t> samples_;
  double step_;
  std::uint64_t count_;
};

struct FvadDeleter {
  void operator()(Fvad* inst) const { fvad_free(inst); }
};

}  // namespace

float speech_ratio(const std::filesystem::path& path) {
  std::vector<std::int16_t> samples;
  std::uint32_t rate = 0;
  {
    auto reader = platform::WavReader::open(path);
    if (!reader) {
      log::vad().warn("VAD konnte WAV nicht lesen ({}), überspringe Check.", reader.error());
      return 1.0f;
    }
    rate = reader->sample_rate();
    samples = mono_i16(*reader);
  }

  const bool resample = rate != kRate && !samples.empty();
  const LinearTo16k resampled(samples, resample ? rate : kRate);
  const std::uint64_t total = resample ? resampled.size() : samples.size();
  if (total < kFrame) return 1.0f;

  std::unique_ptr<Fvad, FvadDeleter> detector(fvad_new());
  if (!detector) return 1.0f;
  fvad_set_sample_rate(detector.get(), static_cast<int>(kRate));
  fvad_set_mode(detector.get(), 0);

  std::uint32_t frames = 0;
  std::uint32_t voiced = 0;
  std::vector<std::int16_t> frame(kFrame);
  for (std::uint64_t start = 0; start + kFrame <= total; start += kFrame) {
    const std::int16_t* data = samples.data() + start;
    if (resample) {
      for (std::size_t k = 0; k < kFrame; ++k) frame[k] = resampled[start + k];
      data = frame.data();
    }
    ++frames;
    if (fvad_process(detector.get(), data, kFrame) == 1) ++voiced;
  }

  const float ratio = static_cast<float>(voiced) / static_cast<float>(frames);
  log::vad().info("VAD: {}/{} Frames mit Sprache ({:.0f}%)", voiced, frames, 100.0f * ratio);
  return ratio;
}

}  // namespace vorblant::vad
