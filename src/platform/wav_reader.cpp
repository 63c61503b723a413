#include "platform/wav_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cerrno>
#include <string>
#include <type_traits>

#include <fcntl.h>
#include <unistd.h>

#include <sndfile.h>

#include "platform/fd_io.hpp"

namespace vorblant::platform {

// libsndfile is handed our own descriptor: given a path, it refuses one of about a thousand
// bytes or more, which a deep temporary or home folder reaches.
struct WavReader::Handle {
  UniqueFd fd;
  SNDFILE* file = nullptr;
  ~Handle() {
    if (file != nullptr) sf_close(file);
  }
};

namespace {

constexpr const char* kIllFormed = "Ill-formed WAVE file: ";
constexpr const char* kUnsupported = "The wave format of the file is not supported.";

// Decoding happens in blocks so that a sample-at-a-time caller doesn't pay a library call per
// sample; the block is counted in samples and rounded down to whole frames.
constexpr std::size_t kBlockSamples = 1 << 16;

// libsndfile opens many containers (FLAC, Ogg, AIFF, ...). A WAV reader looks at the RIFF/WAVE
// signature first, so that none of the other parsers ever sees the file; the file is left at its
// start again.
Result<void> check_signature(int fd) {
  std::array<char, 12> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < head.size()) return err(std::string(kIllFormed) + "no RIFF/WAVE header");
  const bool riff = std::memcmp(head.data(), "RIFF", 4) == 0 || std::memcmp(head.data(), "RIFX", 4) == 0;
  if (!riff) return err(std::string(kIllFormed) + "no RIFF tag found");
  if (std::memcmp(head.data() + 8, "WAVE", 4) != 0) return err(std::string(kIllFormed) + "no WAVE tag found");
  if (::lseek(fd, 0, SEEK_SET) != 0) return errno_error(errno);
  return {};
}

struct Encoding {
  SampleFormat format;
  std::uint16_t bits;
};

bool encoding_of(int subtype, Encoding& out) {
  switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8: out = {SampleFormat::Int, 8}; return true;
    case SF_FORMAT_PCM_16: out = {SampleFormat::Int, 16}; return true;
    case SF_FORMAT_PCM_24: out = {SampleFormat::Int, 24}; return true;
    case SF_FORMAT_PCM_32: out = {SampleFormat::Int, 32}; return true;
    case SF_FORMAT_FLOAT: out = {SampleFormat::Float, 32}; return true;
    case SF_FORMAT_DOUBLE: out = {SampleFormat::Float, 64}; return true;
    default: return false;
  }
}


// Short texts: a file of the wrong format gives one of these per sample.
constexpr const char* kNotDeliverable = "sample type";
constexpr const char* kNoSample = "end of data";

}  // namespace

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
  // A file that can't be opened at all answers the system's own message.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno_error(errno);
  if (auto sig = check_signature(fd.get()); !sig.ok()) return err(sig.error());
  WavReader reader;
  reader.handle_ = std::make_unique<Handle>();
  reader.handle_->fd = std::move(fd);
  SF_INFO info{};
  reader.handle_->file = sf_open_fd(reader.handle_->fd.get(), SFM_READ, &info, SF_FALSE);
  if (reader.handle_->file == nullptr) return err(std::string(kIllFormed) + sf_strerror(nullptr));

  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) return err(kUnsupported);
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  Encoding enc{};
  if (!encoding_of(subtype, enc)) return err(kUnsupported);
  if (info.channels < 1 || info.channels > 0xFFFF || info.samplerate < 1) {
    return err(std::string(kIllFormed) + "no valid channel count or sample rate");
  }

  reader.spec_.channels = static_cast<std::uint16_t>(info.channels);
  reader.spec_.sample_rate = static_cast<std::uint32_t>(info.samplerate);
  reader.spec_.bits_per_sample = enc.bits;
  reader.spec_.sample_format = enc.format;
  reader.len_ = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) * reader.spec_.channels : 0;
  reader.byte_samples_ = enc.bits == 8;
  if (enc.format == SampleFormat::Float && enc.bits == 32) {
    reader.delivers_ = Delivers::F32;
  } else if (enc.format == SampleFormat::Int && enc.bits <= 16) {
    reader.delivers_ = Delivers::I16;
  }
  return reader;
}

WavReader::WavReader(WavReader&&) noexcept = default;
WavReader& WavReader::operator=(WavReader&&) noexcept = default;
WavReader::~WavReader() = default;

template <typename T>
std::size_t WavReader::decode(T* out, std::uint64_t frames) {
  sf_count_t got = 0;
  if constexpr (std::is_same_v<T, float>) {
    got = sf_readf_float(handle_->file, out, static_cast<sf_count_t>(frames));
  } else {
    got = sf_readf_short(handle_->file, out, static_cast<sf_count_t>(frames));
  }
  const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
  if constexpr (std::is_same_v<T, std::int16_t>) {
    if (byte_samples_) {
      // libsndfile widens a byte b to (b - 128) << 8; the readers want b - 128 itself.
      for (std::size_t i = 0; i < n * spec_.channels; ++i) out[i] = static_cast<std::int16_t>(out[i] >> 8);
    }
  }
  if (n == 0) at_end_ = true;
  return n;
}

bool WavReader::refill() {
  f32_.clear();
  i16_.clear();
  pos_ = 0;
  if (at_end_ || delivers_ == Delivers::Nothing) return false;
  const std::uint64_t channels = spec_.channels;
  const std::uint64_t left = (len_ - std::min(len_, tried_)) / channels + 1;
  const std::uint64_t block_frames = std::min(left, std::max<std::uint64_t>(1, kBlockSamples / channels));
  if (delivers_ == Delivers::F32) {
    f32_.resize(block_frames * channels);
    f32_.resize(decode(f32_.data(), block_frames) * channels);
  } else {
    i16_.resize(block_frames * channels);
    i16_.resize(decode(i16_.data(), block_frames) * channels);
  }
  return !at_end_;
}

template <typename T>
Result<T> WavReader::read_slow(Delivers kind, const std::vector<T>& buffer) {
  const bool in_declared = tried_ < len_;
  ++tried_;
  if (!in_declared) return err(kNoSample);
  if (pos_ >= f32_.size() + i16_.size() && !refill()) {
    return err(delivers_ == kind ? kNoSample : kNotDeliverable);
  }
  ++pos_;
  if (delivers_ != kind) return err(kNotDeliverable);
  return buffer[pos_ - 1];
}

template <typename T>
std::size_t WavReader::read_into(Delivers kind, const std::vector<T>& buffer, std::span<T> out) {
  std::size_t stored = 0;
  while (stored < out.size() && tried_ < len_) {
    if (delivers_ == kind && pos_ < buffer.size()) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>({buffer.size() - pos_, out.size() - stored, len_ - tried_}));
      std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin() + static_cast<std::ptrdiff_t>(stored));
      pos_ += n;
      tried_ += n;
      stored += n;
      continue;
    }
    // Nothing decoded waits: whole frames go straight from the file into `out`.
    const std::uint64_t frames = std::min<std::uint64_t>(out.size() - stored, len_ - tried_) / spec_.channels;
    if (delivers_ == kind && !at_end_ && frames > 0) {
      const std::size_t got = decode(out.data() + stored, frames) * spec_.channels;
      tried_ += got;
      stored += got;
      continue;
    }
    auto sample = read_slow(kind, buffer);
    if (sample) out[stored++] = *sample;
  }
  return stored;
}

template std::size_t WavReader::read_into(Delivers, const std::vector<float>&, std::span<float>);
template std::size_t WavReader::read_into(Delivers, const std::vector<std::int16_t>&, std::span<std::int16_t>);

bool WavReader::rewind() {
  f32_.clear();
  i16_.clear();
  pos_ = 0;
  tried_ = 0;
  at_end_ = sf_seek(handle_->file, 0, SEEK_SET) != 0;
  if (at_end_) tried_ = len_;
  return !at_end_;
}

Result<float> WavReader::read_f32_slow() { return read_slow(Delivers::F32, f32_); }
Result<std::int16_t> WavReader::read_i16_slow() { return read_slow(Delivers::I16, i16_); }

}  // namespace vorblant::platform
