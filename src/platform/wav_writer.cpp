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

Result<void> check_format(WavSpec spec) {
  if (spec.channels == 0) return err("a WAV file needs at least one channel");
  if (spec.bits_per_sample != 16 || spec.sample_format != SampleFormat::Int) {
    return err("only 16-bit integer WAV files can be written");
  }
  return {};
}

}  // namespace

uint32_t WavWriter::header_size(uint16_t channels) {
  return channels > 2 ? kExtensibleHeader : kPlainHeader;
}

WavWriter::WavWriter(UniqueFd file, WavSpec spec)
    : file_(std::move(file)), spec_(spec) {}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : file_(std::move(other.file_)),
      spec_(other.spec_),
      buffer_(other.buffer_),
      buffered_(std::exchange(other.buffered_, 0)),
      samples_written_(other.samples_written_),
      samples_on_disk_(other.samples_on_disk_) {}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, WavSpec spec) {
  if (auto r = check_format(spec); !r) return err(r.error());
  // Replace a file of ours, but never write through a link or into a file that someone
  // else placed there: the temporary folder is shared with other users.
  // (A file that can't be removed makes the exclusive create below fail with its reason.)
  (void)::unlink(path.c_str());
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return errno_error(errno);
  auto writer = start(std::move(file), spec);
  // Without its whole header the file is no WAV file at all; a failed create leaves none.
  if (!writer) (void)::unlink(path.c_str());
  return writer;
}

Result<WavWriter> WavWriter::start(UniqueFd file, WavSpec spec) {
  if (auto r = check_format(spec); !r) return err(r.error());
  const auto header = header_bytes(spec, 0, false);
  if (auto r = write_all(file.get(), header.data(), header_size(spec.channels)); !r) return err(r.error());
  return WavWriter(std::move(file), spec);
}

Result<void> WavWriter::write_sample(int16_t sample) {
  return write_samples(std::span<const int16_t>(&sample, 1));
}

Result<void> WavWriter::write_samples(std::span<const int16_t> samples) {
  if (!file_) return err("the WAV file is already closed");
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
  auto r = write_all(file_.get(), buffer_.data(), buffered_ * 2);
  if (r) samples_on_disk_ += buffered_;
  buffered_ = 0;
  return r;
}

Result<void> WavWriter::write_sizes() {
  const auto data_bytes = static_cast<uint32_t>(samples_on_disk_ * 2);
  const auto header = header_bytes(spec_, data_bytes, true);
  const uint32_t size = header_size(spec_.channels);
  if (auto r = write_all(file_.get(), header.data() + 4, 4, 4); !r) return r;
  return write_all(file_.get(), header.data() + size - 4, 4, size - 4);
}

Result<void> WavWriter::finalize(bool durable) {
  if (!file_) return err("the WAV file is already closed");
  Result<void> r = flush();
  if (r) r = write_sizes();
  if (r && durable) r = sync_file(file_.get());
  if (!r) {
    settle();
    file_.reset();
    return r;
  }
  return close_file(std::move(file_));
}

// A flush that failed part-way may have left part of its samples, or half of one, after the
// last whole flush: the file is cut back to what the sizes can describe.
void WavWriter::settle() {
  (void)flush();
  (void)::ftruncate(file_.get(), static_cast<off_t>(header_size(spec_.channels) + samples_on_disk_ * 2));
  (void)write_sizes();
}

WavWriter::~WavWriter() {
  if (file_) settle();
}

}  // namespace vorblant::platform
