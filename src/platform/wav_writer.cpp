#include "platform/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/fd_io.hpp"

namespace vorblant::platform {
namespace {

constexpr size_t kBufferSamples = 32768;
constexpr uint32_t kPlainHeader = 44;
constexpr uint32_t kExtensibleHeader = 68;

void put_u16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The header; both size fields stay 0 until the file is completed (`complete` false).
std::array<uint8_t, kExtensibleHeader> header_bytes(WavSpec spec, uint32_t data_bytes,
                                                    bool complete) {
  std::array<uint8_t, kExtensibleHeader> h{};
  const bool extensible = spec.channels > 2;
  const uint32_t header = WavWriter::header_size(spec.channels);
  uint8_t* b = h.data();
  std::memcpy(b, "RIFF", 4);
  put_u32(b + 4, complete ? header - 8 + data_bytes : 0);
  std::memcpy(b + 8, "WAVE", 4);
  std::memcpy(b + 12, "fmt ", 4);
  put_u32(b + 16, extensible ? 40 : 16);
  put_u16(b + 20, extensible ? 0xFFFE : 1);
  put_u16(b + 22, spec.channels);
  put_u32(b + 24, spec.sample_rate);
  put_u32(b + 28, spec.sample_rate * spec.channels * 2u);
  put_u16(b + 32, static_cast<uint16_t>(spec.channels * 2u));
  put_u16(b + 34, 16);
  uint8_t* data = b + 36;
  if (extensible) {
    put_u16(b + 36, 22);
    put_u16(b + 38, 16);
    const unsigned bits = spec.channels < 18 ? spec.channels : 18;
    put_u32(b + 40, (1u << bits) - 1u);
    static constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::memcpy(b + 44, kPcmSubFormat, 16);
    data = b + 60;
  }
  std::memcpy(data, "data", 4);
  put_u32(data + 4, data_bytes);
  return h;
}

}  // namespace

uint32_t WavWriter::header_size(uint16_t channels) {
  return channels > 2 ? kExtensibleHeader : kPlainHeader;
}

WavWriter::WavWriter(int fd, WavSpec spec) : fd_(fd), spec_(spec), buffer_(kBufferSamples * 2) {}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      spec_(other.spec_),
      buffer_(std::move(other.buffer_)),
      buffered_(std::exchange(other.buffered_, 0)),
      samples_written_(other.samples_written_),
      samples_on_disk_(other.samples_on_disk_) {}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, WavSpec spec) {
  if (spec.channels == 0) return err("a WAV file needs at least one channel");
  if (spec.bits_per_sample != 16 || spec.sample_format != SampleFormat::Int) {
    return err("only 16-bit integer WAV files can be written");
  }
  // Replace a file of ours, but never write through a link or into a file that someone
  // else placed there: the temporary folder is shared with other users.
  // (A file that can't be removed makes the exclusive create below fail with its reason.)
  (void)::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error(errno);
  const auto header = header_bytes(spec, 0, false);
  if (auto r = write_all(fd, header.data(), header_size(spec.channels)); !r) {
    // Without its whole header the file is no WAV file at all; a failed create leaves none.
    ::close(fd);
    (void)::unlink(path.c_str());
    return err(r.error());
  }
  return WavWriter(fd, spec);
}

Result<void> WavWriter::write_sample(int16_t sample) {
  return write_samples(std::span<const int16_t>(&sample, 1));
}

Result<void> WavWriter::write_samples(std::span<const int16_t> samples) {
  if (fd_ < 0) return err("the WAV file is already closed");
  // The RIFF sizes are 32-bit: past that the file could not describe itself.
  const uint64_t limit =
      (std::numeric_limits<uint32_t>::max() - (header_size(spec_.channels) - 8)) / 2;
  if (samples_written_ + samples.size() > limit)
    return err("WAV file too large: more than 4 GiB of samples");
  for (const int16_t sample : samples) {
    if (buffered_ == kBufferSamples) {
      if (auto r = flush(); !r) return r;
    }
    put_u16(buffer_.data() + 2 * buffered_, static_cast<uint16_t>(sample));
    ++buffered_;
    ++samples_written_;
  }
  return {};
}

Result<void> WavWriter::flush() {
  if (buffered_ == 0) return {};
  auto r = write_all(fd_, buffer_.data(), buffered_ * 2);
  if (r) samples_on_disk_ += buffered_;
  buffered_ = 0;
  return r;
}

Result<void> WavWriter::write_sizes() {
  const auto data_bytes = static_cast<uint32_t>(samples_on_disk_ * 2);
  const auto header = header_bytes(spec_, data_bytes, true);
  const uint32_t size = header_size(spec_.channels);
  if (auto r = write_all(fd_, header.data() + 4, 4, 4); !r) return r;
  return write_all(fd_, header.data() + size - 4, 4, size - 4);
}

void WavWriter::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> WavWriter::finalize() {
  if (fd_ < 0) return err("the WAV file is already closed");
  Result<void> r = flush();
  if (r) r = write_sizes();
  if (!r) {
    close_fd();
    return r;
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return errno_error(errno);
  return {};
}

WavWriter::~WavWriter() {
  if (fd_ < 0) return;
  (void)flush();
  (void)write_sizes();
  close_fd();
}

}  // namespace vorblant::platform
