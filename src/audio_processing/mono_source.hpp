#pragma once
// Mono samples handed out block by block, so that a long recording is prepared for the speech
// recognizer without holding it whole.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/wav_reader.hpp"

namespace vorblant::audio_processing {

// Mono samples in order, from a list or a file.
class MonoSource {
 public:
  virtual ~MonoSource() = default;
  // No more samples than this come in all.
  virtual std::size_t max_samples() const = 0;
  // Fills `out` from its start with the next samples: out.size() of them, or fewer only once the
  // source is used up. Returns the count.
  virtual std::size_t read(std::span<float> out) = 0;
  // Back to the first sample (the linear fallback reads everything again).
  virtual void restart() = 0;
};

// The samples of a list the caller keeps alive.
class SpanSource final : public MonoSource {
 public:
  explicit SpanSource(std::span<const float> samples) : samples_(samples) {}
  std::size_t max_samples() const override { return samples_.size(); }
  std::size_t read(std::span<float> out) override;
  void restart() override { at_ = 0; }

 private:
  std::span<const float> samples_;
  std::size_t at_ = 0;
};

// One block of a WAV file as WavMonoSource read it.
struct WavBlock {
  // Where the block starts in the file, in samples of all channels; 0 again after a restart.
  std::uint64_t first_sample = 0;
  // Integer files: the interleaved 16-bit samples as read_i16_samples gives them; else empty.
  std::span<const std::int16_t> i16;
  // The block folded to mono, as the transcription reads the file: integer samples through
  // read_i16_samples_as_f32, float samples as stored, then downmix_to_mono for several channels.
  std::span<const float> mono;
};

// A WAV file's samples as the transcription reads them (see WavBlock::mono), read in blocks of
// whole frames; only a file's last block may end in a partial frame. The result equals reading
// the whole file with the list readers and folding it at once.
class WavMonoSource final : public MonoSource {
 public:
  // Sees every block as it is read, before the caller gets its samples.
  using Tap = std::function<void(const WavBlock&)>;

  // `reader` is open and not yet read from; it must outlive the source.
  explicit WavMonoSource(platform::WavReader& reader, Tap tap = {});

  std::size_t max_samples() const override;
  std::size_t read(std::span<float> out) override;
  // Rewinds the reader; the tap hears the file again from its start.
  void restart() override;

 private:
  platform::WavReader& reader_;
  Tap tap_;
  std::uint64_t next_sample_ = 0;
  // Interleaved samples of the block in reading; reused from block to block.
  std::vector<std::int16_t> i16_;
  std::vector<float> f32_;
};

}  // namespace vorblant::audio_processing
