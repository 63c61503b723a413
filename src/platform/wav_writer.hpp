#pragma once
// Writes 16-bit integer PCM WAV files: the plain 44-byte header for one or two channels, the
// 68-byte extensible header for more. Both size fields are 0 until the file is completed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <array>
#include <span>

#include "platform/fd_io.hpp"
#include "platform/result.hpp"
#include "platform/wav_reader.hpp"  // WavSpec

namespace vorblant::platform {

class WavWriter {
 public:
  // Creates the file (an existing file of ours there is replaced) and writes its header. Only
  // 16-bit integer samples are written. File-system failures give the operating system's
  // message.
  static Result<WavWriter> create(const std::filesystem::path& path, WavSpec spec);
  // Same into a new, empty file that is already open for writing; the writer takes it over.
  // After a failed header the file is closed and left to the caller to remove.
  static Result<WavWriter> start(UniqueFd file, WavSpec spec);

  // Buffered; a failure of an earlier flush is reported by the next call.
  Result<void> write_sample(int16_t sample);
  Result<void> write_samples(std::span<const int16_t> samples);
  // Fills in the sizes, flushes and closes; with `durable`, the file's contents reach the disk
  // first (its entry in its folder is the caller's: see sync_folder_of). The writer is done afterwards, also on failure: then,
  // and when it is dropped before finalize, the file is cut back to the whole samples that
  // reached it, and its sizes say so, as far as it can.
  Result<void> finalize(bool durable = false);
  ~WavWriter();

  // Samples that reached the file so far.
  uint64_t samples_on_disk() const { return samples_on_disk_; }
  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Bytes of the header for a channel count: 44 or 68.
  static uint32_t header_size(uint16_t channels);

 private:
  WavWriter(UniqueFd file, WavSpec spec);
  Result<void> flush();
  Result<void> write_sizes();
  void settle();

  // Held in the writer itself, so writing a recording needs no memory from the heap: a stop
  // may come when none is left.
  static constexpr size_t kBufferSamples = 8192;

  UniqueFd file_;
  WavSpec spec_;
  std::array<uint8_t, kBufferSamples * 2> buffer_{};  // little-endian samples
  size_t buffered_ = 0;
  uint64_t samples_written_ = 0;  // accepted by write_sample(s)
  uint64_t samples_on_disk_ = 0;  // flushed to the file
};

}  // namespace vorblant::platform
