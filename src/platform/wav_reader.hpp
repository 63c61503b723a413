#pragma once
// WAV file reader on libsndfile: the header facts and one sample at a time as a requested type.
//
// Only the conversions the recording pipeline relies on are delivered; everything else reads as
// an error for that sample:
//   stored 32-bit float        -> float: the value            int16: error
//   stored float of other size -> error                       error
//   stored 16-bit integer      -> float: error                int16: the value
//   stored 8-bit (unsigned)    -> float: error                int16: byte - 128 (not rescaled)
//   stored integer > 16 bits   -> error                       error
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/result.hpp"

namespace vorblant::platform {

enum class SampleFormat { Int, Float };

struct WavSpec {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  SampleFormat sample_format = SampleFormat::Int;
};

class WavReader {
 public:
  // Opens a RIFF/WAVE file (plain or extensible) with integer PCM or IEEE float samples.
  // Any other file, or a header libsndfile refuses, gives an error text.
  static Result<WavReader> open(const std::filesystem::path& path);

  WavReader(WavReader&&) noexcept;
  WavReader& operator=(WavReader&&) noexcept;
  ~WavReader();

  const WavSpec& spec() const { return spec_; }
  std::uint16_t channels() const { return spec_.channels; }
  std::uint32_t sample_rate() const { return spec_.sample_rate; }
  std::uint16_t bits_per_sample() const { return spec_.bits_per_sample; }
  SampleFormat sample_format() const { return spec_.sample_format; }

  // Samples the header declares, all channels together (whole frames; a data chunk that claims
  // more than the file holds is counted as far as the file reaches).
  std::uint64_t len() const { return len_; }
  // Samples tried so far; every read counts, whether it gave a value or an error.
  std::uint64_t samples_tried() const { return tried_; }

  // The next sample as the requested type, or an error for that sample (see the table above,
  // and a read past the end of the data). Either way the reader moves on by one sample.
  Result<float> read_f32() {
    if (pos_ < f32_.size() && tried_ < len_) {
      ++tried_;
      return f32_[pos_++];
    }
    return read_f32_slow();
  }
  Result<std::int16_t> read_i16() {
    if (pos_ < i16_.size() && tried_ < len_) {
      ++tried_;
      return i16_[pos_++];
    }
    return read_i16_slow();
  }

  // The next samples that repeated read_f32 / read_i16 calls would give, their errors skipped,
  // stored from the start of `out`. Gives out.size() samples, or fewer once the declared samples
  // are used up.
  std::size_t read_f32(std::span<float> out) { return read_into(Delivers::F32, f32_, out); }
  std::size_t read_i16(std::span<std::int16_t> out) { return read_into(Delivers::I16, i16_, out); }

  // Back to the first sample, as just opened. False when the file can't be read from its start
  // again; it then reads as used up.
  bool rewind();

 private:
  enum class Delivers { Nothing, F32, I16 };
  struct Handle;

  WavReader() = default;
  Result<float> read_f32_slow();
  Result<std::int16_t> read_i16_slow();
  template <typename T>
  Result<T> read_slow(Delivers kind, const std::vector<T>& buffer);
  template <typename T>
  std::size_t read_into(Delivers kind, const std::vector<T>& buffer, std::span<T> out);
  bool refill();
  template <typename T>
  std::size_t decode(T* out, std::uint64_t frames);

  std::unique_ptr<Handle> handle_;
  WavSpec spec_;
  Delivers delivers_ = Delivers::Nothing;
  bool byte_samples_ = false;  // 8-bit storage: libsndfile scales it up, we undo that
  std::uint64_t len_ = 0;
  std::uint64_t tried_ = 0;
  bool at_end_ = false;
  // Decoded samples not yet handed out; only the vector of the deliverable type is used.
  std::vector<float> f32_;
  std::vector<std::int16_t> i16_;
  std::size_t pos_ = 0;
};

}  // namespace vorblant::platform
