/*
 * Measures how much of a recording is speech, as the share of voiced frames among its complete 30
 * ms frames. Each block goes through VadInput, which makes 16 kHz mono 16-bit samples of it;
 * classify() cuts these into frames for the detector, and finish() gives the ratio. Conversion and
 * framing carry state from block to block, so blocks must come in order, and one with first_sample
 * 0 starts anew. When nothing can be measured, the result is 1.0, the same as for speech
 * throughout.
 */
#include "vad/speech_ratio.hpp"

#include <cmath>

#include "audio_processing/wav_samples.hpp"
#include "platform/logging.hpp"
#include "vad/fvad.h"

namespace vorblant::vad {
namespace {

constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kFrame = 480;  // 30 ms at 16 kHz
constexpr std::size_t kBlockFrames = 4096;

// Clamps, then truncates toward zero: 1.9 gives 1 and 40000 gives 32767. NaN passes both
// comparisons, and casting it to an integer is undefined, so it is caught first.
std::int16_t to_i16(double v) {
  if (std::isnan(v)) return 0;
  if (v < -32768.0) v = -32768.0;
  if (v > 32767.0) v = 32767.0;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(v));
}

// The detector's linear interpolation, in double, appending each sample to `out`.
auto interpolate_into(std::vector<std::int16_t>& out) {
  return [&out](double a, double b, double frac) { out.push_back(to_i16((b - a) * frac + a)); };
}

}  // namespace

VadInput::VadInput(const platform::WavSpec& spec) : spec_(spec), linear_(spec.sample_rate) {}

void VadInput::add(const audio_processing::WavBlock& block, std::vector<std::int16_t>& out) {
  // held_ needs no reset: with received_ at 0, every sample the first block asks for lies in that
  // block.
  if (block.first_sample == 0) {
    linear_ = audio_processing::LinearTo16k<std::int16_t>(spec_.sample_rate);
    received_ = 0;
    taken_ = 0;
  }
  std::span<const std::int16_t> mono = block.i16;
  if (spec_.sample_format == platform::SampleFormat::Float) {
    mono_.resize(block.mono.size());
    // Full scale 1.0 becomes 32767 and -1.0 becomes -32767; louder samples are clamped by
    // to_i16().
    for (std::size_t i = 0; i < block.mono.size(); ++i) mono_[i] = to_i16(static_cast<double>(block.mono[i] * 32767.0f));
    mono = mono_;
  } else if (spec_.channels > 1) {
    // Integer files fold in integers, truncating toward zero.
    mono_.resize(block.i16.size());
    mono = std::span<const std::int16_t>(mono_).first(
        audio_processing::downmix_i16_to_mono(block.i16, spec_.channels, mono_));
  }

  if (spec_.sample_rate == kRate) {
    out.insert(out.end(), mono.begin(), mono.end());
  } else if (spec_.sample_rate % kRate == 0) {
    // A whole-number step puts every output on an input sample, and the interpolation gives that
    // sample itself. Output i is sample i * step; it exists once step * (i + 1) samples are in.
    const std::uint64_t step = spec_.sample_rate / kRate;
    // At 48000 Hz the step is 3. A first block of 4 samples gives output 0; output 1 is sample 3,
    // but needs 6 samples in, so sample 3 goes to held_. Two more samples make 6, and output 1 is
    // then taken from held_, as 3 lies before the new base of 4.
    const std::uint64_t base = received_;
    received_ += mono.size();
    for (; (taken_ + 1) * step <= received_; ++taken_) {
      const std::uint64_t at = taken_ * step;
      out.push_back(at >= base ? mono[at - base] : held_);
    }
    // The next output's sample, when it is in this block and its output is not yet sure.
    const std::uint64_t at = taken_ * step;
    // When `at` lies before this block, held_ already has the sample and must keep it.
    if (at >= base && at < received_) held_ = mono[at - base];
  } else {
    linear_.add(mono, interpolate_into(out));
  }
}

void VadInput::finish(std::vector<std::int16_t>& out) {
  // Whole-number steps drop an output whose samples are not all in, so there is nothing to flush.
  if (spec_.sample_rate % kRate == 0) return;
  linear_.finish(interpolate_into(out));
}

void SpeechMeter::FvadDeleter::operator()(Fvad* detector) const { fvad_free(detector); }

SpeechMeter::SpeechMeter(const platform::WavSpec& spec) : input_(spec), frame_(kFrame) {}

SpeechMeter::~SpeechMeter() = default;

void SpeechMeter::add(const audio_processing::WavBlock& block) {
  if (block.first_sample == 0) {
    filled_ = 0;
    detector_.reset();
    // The flag keeps a failed creation from being tried again at every frame; a new recording gets
    // a fresh attempt.
    no_detector_ = false;
    frames_ = 0;
    voiced_ = 0;
  }
  heard_.clear();
  input_.add(block, heard_);
  classify(heard_);
}

void SpeechMeter::classify(std::span<const std::int16_t> samples) {
  for (std::int16_t sample : samples) {
    // filled_ stays below kFrame between samples, so the index is in range. An incomplete frame
    // waits here for the next block, and one left at the end is not counted.
    frame_[filled_++] = sample;
    if (filled_ < kFrame) continue;
    filled_ = 0;
    if (!detector_ && !no_detector_) {
      detector_.reset(fvad_new());
      no_detector_ = !detector_;
      if (detector_) {
        // Needed before the first frame: a new detector assumes 8000 Hz, where 480 samples are 60
        // ms and would be refused.
        fvad_set_sample_rate(detector_.get(), static_cast<int>(kRate));
        fvad_set_mode(detector_.get(), 0);
      }
    }
    ++frames_;
    if (detector_ && fvad_process(detector_.get(), frame_.data(), kFrame) == 1) ++voiced_;
  }
}

float SpeechMeter::finish() {
  // The converter's last samples may complete another frame, so they are classified before the
  // ratio is taken.
  heard_.clear();
  input_.finish(heard_);
  classify(heard_);
  // Less than one frame, or no detector: nothing was measured.
  if (frames_ == 0 || no_detector_) return 1.0f;
  const float ratio = static_cast<float>(voiced_) / static_cast<float>(frames_);
  log::vad().info("VAD: {}/{} Frames mit Sprache ({:.0f}%)", voiced_, frames_, 100.0f * ratio);
  return ratio;
}

float unreadable_file_ratio(const std::string& reader_error) {
  log::vad().warn("VAD konnte WAV nicht lesen ({}), überspringe Check.", reader_error);
  return 1.0f;
}

float speech_ratio(const std::filesystem::path& path) {
  auto reader = platform::WavReader::open(path);
  if (!reader) return unreadable_file_ratio(reader.error());
  SpeechMeter meter(reader->spec());
  audio_processing::WavMonoSource source(*reader, [&meter](const audio_processing::WavBlock& b) { meter.add(b); });
  std::vector<float> block(kBlockFrames);
  // The meter is fed by the callback given to the source, so the floats read here are not used.
  // The first read that does not fill the block ends the loop.
  while (source.read(block) == block.size()) {
  }
  return meter.finish();
}

}  // namespace vorblant::vad
