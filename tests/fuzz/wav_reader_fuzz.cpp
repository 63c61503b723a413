// Any byte string as a WAV file: opening and reading it through every reader must neither crash
// nor break the readers' promises.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "audio_processing/mono_source.hpp"
#include "audio_processing/wav_samples.hpp"
#include "platform/wav_reader.hpp"

namespace {

using vorblant::platform::WavReader;
namespace ap = vorblant::audio_processing;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// The reader takes a path; an in-memory file keeps the disk out of the loop.
const std::string& input_path(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("wav-fuzz-input", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  require(fd >= 0);
  require(ftruncate(fd, 0) == 0);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    require(n > 0);
    done += static_cast<std::size_t>(n);
  }
  return path;
}

template <typename Read>
void read_through(const std::string& path, Read read) {
  auto reader = WavReader::open(path);
  if (!reader) {
    require(!reader.error().empty());
    return;
  }
  const std::uint64_t len = reader->len();
  const std::uint16_t channels = reader->channels();
  require(channels >= 1);
  require(reader->sample_rate() >= 1);
  const auto samples = read(*reader);
  require(reader->samples_tried() == len);
  require(samples.size() <= len);
  const auto mono = [&] {
    if constexpr (std::is_same_v<typename decltype(samples)::value_type, float>) {
      return ap::downmix_to_mono(samples, channels);
    } else {
      return ap::downmix_i16_to_mono(samples, channels);
    }
  }();
  require(mono.size() == (samples.size() + channels - 1) / channels);
}

// The transcription's reading: the file in small blocks of whole frames, each folded to mono,
// gives to the bit what the list readers and one fold of the whole file give, and the same again
// after a restart.
void stream_through(const std::string& path) {
  auto whole = WavReader::open(path);
  if (!whole) return;
  const std::uint16_t channels = whole->channels();
  auto want = whole->sample_format() == vorblant::platform::SampleFormat::Float ? ap::read_f32_samples(*whole)
                                                                               : ap::read_i16_samples_as_f32(*whole);
  if (channels > 1) want = ap::downmix_to_mono(want, channels);

  auto reader = WavReader::open(path);
  require(reader.ok());
  ap::WavMonoSource source(*reader);
  require(source.max_samples() >= want.size());
  const auto same_bits = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<float> got;
    std::vector<float> block(7);
    for (std::size_t n = block.size(); n == block.size();) {
      n = source.read(block);
      got.insert(got.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
    require(std::equal(got.begin(), got.end(), want.begin(), want.end(), same_bits));
    source.restart();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = input_path(data, size);
  read_through(path, [](WavReader& r) { return ap::read_f32_samples(r); });
  read_through(path, [](WavReader& r) { return ap::read_i16_samples(r); });
  read_through(path, [](WavReader& r) { return ap::read_i16_samples_as_f32(r); });
  stream_through(path);
  return 0;
}
