/*
 * Serves mono samples on request, either copied from a list or read from a WAV file and folded to
 * one channel. Each source keeps its position between reads, so successive calls continue where
 * the last one stopped until a restart.
 */
#include "audio_processing/mono_source.hpp"

#include <algorithm>

#include "audio_processing/wav_samples.hpp"

namespace vorblant::audio_processing {

std::size_t SpanSource::read(std::span<float> out) {
  const std::size_t n = std::min(out.size(), samples_.size() - at_);
  std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
  at_ += n;
  return n;
}

WavMonoSource::WavMonoSource(platform::WavReader& reader, Tap tap) : reader_(reader), tap_(std::move(tap)) {}

std::size_t WavMonoSource::max_samples() const {
  const std::uint64_t channels = reader_.channels();
  // Rounds up so that a partial last frame still counts: 7 stereo values give (7 + 1) / 2 = 4.
  return static_cast<std::size_t>((reader_.len() + channels - 1) / channels);
}

std::size_t WavMonoSource::read(std::span<float> out) {
  const std::uint16_t channels = reader_.channels();
  const std::size_t want = out.size() * channels;
  WavBlock block;
  block.first_sample = next_sample_;
  std::size_t n = 0;
  std::size_t mono = 0;
  if (reader_.sample_format() == platform::SampleFormat::Int) {
    // The buffer is only ever grown, so a smaller request later must be cut to `want`.
    if (i16_.size() < want) i16_.resize(want);
    n = reader_.read_i16(std::span(i16_).first(want));
    block.i16 = std::span<const std::int16_t>(i16_).first(n);
    mono = scaled_i16_to_mono(block.i16, channels, out);
  } else if (channels > 1) {
    if (f32_.size() < want) f32_.resize(want);
    n = reader_.read_f32(std::span(f32_).first(want));
    mono = downmix_to_mono(std::span<const float>(f32_).first(n), channels, out);
  } else {
    n = mono = reader_.read_f32(out);
  }
  // Counts values of all channels, so 4 stereo frames move it by 8.
  next_sample_ += n;
  block.mono = out.first(mono);
  if (tap_) tap_(block);
  return mono;
}

void WavMonoSource::restart() {
  reader_.rewind();
  next_sample_ = 0;
}

}  // namespace vorblant::audio_processing
