/*
 * Pins down how WAV files are opened, read as integers or floats, folded to mono and streamed in
 * blocks. A table of small files, each with its expected header facts and samples, drives three
 * parameterized tests: one for the list readers, one for chunked reads with rewinds, and one for
 * the mono block source. These compare different routes through the same file, so a new row in the
 * table is checked by all three. The remaining tests cover scaling, refused files, reads of the
 * wrong type and the rounding of downmixes. Every file is built in a temporary directory of the
 * test that uses it.
 */
#include "audio_processing/wav_samples.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "audio_processing/mono_source.hpp"
#include "platform/wav_reader.hpp"
#include "wav_vad_fixtures.hpp"

namespace vorblant::audio_processing {
namespace {

using platform::SampleFormat;
using platform::WavReader;
using namespace vorblant::testing;
using namespace std::string_literals;

// The table compares floats with exact equality, so the expectation is computed in single
// precision with the divisor 32767. There is no clamp: -32768 becomes about -1.0000305.
std::vector<float> scaled(const std::vector<std::int16_t>& s) {
  std::vector<float> out;
  for (auto v : s) out.push_back(static_cast<float>(v) / 32767.0f);
  return out;
}

// One file and what each reader must make of it. An empty list beside a nonzero len means that the
// reader of that type yields nothing although the samples are there, as with 24-bit data.
struct ReadCase {
  const char* name;
  // Writes the file into the given directory and returns its path. Each test calls it with a
  // directory of its own.
  std::function<fs::path(const TempDir&)> make;
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint16_t bits;
  SampleFormat format;
  // Counts single samples over all channels, not frames: two stereo frames give 4. Where the data
  // is cut short it counts the whole samples stored, not those declared.
  std::uint64_t len;
  std::vector<std::int16_t> as_i16;  // read_i16_samples
  std::vector<float> as_f32;         // read_f32_samples
};

// The s suffix keeps the NUL bytes of the inner size field, at which a plain literal would end.
// The payload is 4 + 4 + 4 + 6 = 18 bytes, and 18 is what the outer size field gets, without the 8
// bytes of the chunk's own header.
std::string list_chunk() {
  const std::string info = "INFOISFT\x06\x00\x00\x00Lavf58"s;
  return "LIST" + le_bytes(std::vector<std::uint32_t>{static_cast<std::uint32_t>(info.size())}) + info;
}

const std::vector<ReadCase>& read_cases() {
  static const std::vector<ReadCase> cases = {
      {"pcm16_stereo",
       [](const TempDir& d) {
         return Wav(le_bytes<std::int16_t>({1000, -1000, 3, 4})).channels(2).rate(44100).write(d / "a.wav");
       },
       2, 44100, 16, SampleFormat::Int, 4, {1000, -1000, 3, 4}, {}},
      {"pcm16_extremes",
       [](const TempDir& d) { return Wav(le_bytes<std::int16_t>({32767, -32768, 0})).write(d / "a.wav"); },
       1, 16000, 16, SampleFormat::Int, 3, {32767, -32768, 0}, {}},
      {"pcm8_by_sox_is_byte_minus_128",
       [](const TempDir& d) {
         // The explicit length 5 is needed because the first byte is NUL. Unsigned 8-bit audio has
         // its zero at 0x80, so 0x00 reads as -128 and 0xff as 127.
         return sox_wav(d / "a.wav", std::string("\x00\x01\x7f\x80\xff", 5), "-e unsigned-integer -b 8", 1, 8000);
       },
       1, 8000, 8, SampleFormat::Int, 5, {-128, -127, -1, 0, 127}, {}},
      {"pcm24_by_sox_gives_nothing",
       [](const TempDir& d) { return sox_wav(d / "a.wav", std::string(9, '\x10'), "-e signed-integer -b 24", 1, 16000); },
       1, 16000, 24, SampleFormat::Int, 3, {}, {}},
      {"pcm32_gives_nothing",
       [](const TempDir& d) { return Wav(le_bytes<std::int32_t>({1 << 20, -5})).bits(32).write(d / "a.wav"); },
       1, 16000, 32, SampleFormat::Int, 2, {}, {}},
      {"float32_by_sox_is_the_value",
       [](const TempDir& d) {
         return sox_wav(d / "a.wav", le_bytes<float>({0.5f, -0.25f, 0.75f, -1.0f}), "-e floating-point -b 32", 2, 48000);
       },
       2, 48000, 32, SampleFormat::Float, 4, {}, {0.5f, -0.25f, 0.75f, -1.0f}},
      {"float32_beyond_full_scale_unclipped",
       [](const TempDir& d) { return Wav(le_bytes<float>({1.5f, -2.0f, 0.25f})).float32().write(d / "a.wav"); },
       1, 16000, 32, SampleFormat::Float, 3, {}, {1.5f, -2.0f, 0.25f}},
      {"float64_by_sox_gives_nothing",
       [](const TempDir& d) { return sox_wav(d / "a.wav", le_bytes<double>({0.5, -0.25}), "-e floating-point -b 64", 1, 16000); },
       1, 16000, 64, SampleFormat::Float, 2, {}, {}},
      {"extensible_three_channels_by_sox",
       [](const TempDir& d) {
         auto p = sox_wav(d / "a.wav", le_bytes<std::int16_t>({1, -2, 3, 30000, -30000, 7}), "-e signed-integer -b 16", 3, 16000);
         // Makes sure the row still exercises the extensible header. It is an EXPECT because an
         // ASSERT returns void and cannot stand in a lambda that returns a path.
         EXPECT_EQ(format_tag_of(p), 0xFFFE) << "sox no longer writes the extensible form";
         return p;
       },
       3, 16000, 16, SampleFormat::Int, 6, {1, -2, 3, 30000, -30000, 7}, {}},
      {"list_chunk_before_data",
       [](const TempDir& d) {
         // The reader has to step over the foreign chunk by its size to find "data"; taking its
         // bytes for samples would change both len and the values.
         return Wav(le_bytes<std::int16_t>({5, -6, 7})).before_data(list_chunk()).write(d / "a.wav");
       },
       1, 16000, 16, SampleFormat::Int, 3, {5, -6, 7}, {}},
      {"data_cut_before_declared_end",
       [](const TempDir& d) {
         // 10 samples declared, four and a half stored: the half sample is not a sample.
         return Wav(le_bytes<std::int16_t>({11, 12, 13, 14}) + "\x01").declared(20).write(d / "a.wav");
       },
       1, 16000, 16, SampleFormat::Int, 4, {11, 12, 13, 14}, {}},
      {"absurd_declared_size",
       [](const TempDir& d) {
         // The size field claims 2147483640 samples where 4 bytes are stored, so len has to come
         // from what the file holds.
         return Wav(le_bytes<std::int16_t>({-1, 2})).declared(0xFFFFFFF0u).write(d / "a.wav");
       },
       1, 16000, 16, SampleFormat::Int, 2, {-1, 2}, {}},
      {"header_only",
       [](const TempDir& d) { return Wav().channels(2).rate(48000).write(d / "a.wav"); },
       2, 48000, 16, SampleFormat::Int, 0, {}, {}},
      {"path_of_over_a_thousand_bytes",
       [](const TempDir& d) {
         fs::path folder = d.path();
         // Each folder adds 201 bytes, which keeps every single name below the usual limit of 255
         // while the whole path grows. From a 20-byte start the lengths run 221, 422, 623, 824,
         // 1025, 1226, and the loop stops after six folders.
         for (char c = 'a'; folder.native().size() < 1100; ++c) folder /= std::string(200, c);
         fs::create_directories(folder);
         return Wav(le_bytes<std::int16_t>({8, -9})).write(folder / "a.wav");
       },
       1, 16000, 16, SampleFormat::Int, 2, {8, -9}, {}},
  };
  return cases;
}

// GoogleTest finds this by argument-dependent lookup and shows the name in failures instead of a
// dump of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

// Throws after the recorded failure because a function that returns a reader cannot use ASSERT;
// GoogleTest reports the exception as a failure of the running test.
WavReader open_ok(const fs::path& p) {
  auto r = WavReader::open(p);
  EXPECT_TRUE(r.ok()) << p << ": " << (r.ok() ? "" : r.error());
  if (!r.ok()) throw std::runtime_error("open failed");
  return std::move(r).value();
}

TEST_P(ReadTable, HeaderFactsAndEveryReader) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const fs::path path = c.make(dir);

  WavReader r = open_ok(path);
  EXPECT_EQ(r.channels(), c.channels);
  EXPECT_EQ(r.sample_rate(), c.rate);
  EXPECT_EQ(r.bits_per_sample(), c.bits);
  EXPECT_EQ(r.sample_format(), c.format);
  EXPECT_EQ(r.len(), c.len);
  EXPECT_EQ(r.samples_tried(), 0u);
  EXPECT_EQ(read_i16_samples(r), c.as_i16);
  // Holds for rows with an empty as_i16 too: samples of another type are counted as tried even
  // though none is returned.
  EXPECT_EQ(r.samples_tried(), c.len);  // the reader is used up

  WavReader f = open_ok(path);
  EXPECT_EQ(read_f32_samples(f), c.as_f32);

  WavReader g = open_ok(path);
  // For float files as_i16 is empty, so this reader must give nothing there rather than the float
  // values.
  EXPECT_EQ(read_i16_samples_as_f32(g), scaled(c.as_i16));
}

// Bulk reads in any chunk size give what sample-by-sample reads give, and a rewound reader
// gives it all again.
TEST_P(ReadTable, BulkReadsInChunksAndAfterRewind) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const fs::path path = c.make(dir);
  // With 4 samples and a chunk of 3 the reads return 3, 1 and 0; a chunk of 1 is never partly
  // filled, and 4096 takes any row in one go.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
    SCOPED_TRACE(chunk);
    WavReader r = open_ok(path);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::int16_t> i16;
      std::vector<std::int16_t> part(chunk);
      // Zero ends the loop and must mean the end of the data. For 32-bit integers the very first
      // call returns 0, yet all samples have to count as tried afterwards, even with a chunk of 1.
      for (std::size_t n; (n = r.read_i16(part)) > 0;) {
        i16.insert(i16.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < chunk) {
          EXPECT_EQ(r.samples_tried(), c.len);  // short only at the end
        }
      }
      EXPECT_EQ(i16, c.as_i16);
      EXPECT_EQ(r.samples_tried(), c.len);
      ASSERT_TRUE(r.rewind());
      EXPECT_EQ(r.samples_tried(), 0u);
      // One element more than the file has samples, so the read must stop at the end of the data
      // and not at the end of the buffer.
      std::vector<float> f32(c.len + 1);
      EXPECT_EQ(r.read_f32(f32), c.as_f32.size());
      f32.resize(c.as_f32.size());
      EXPECT_EQ(f32, c.as_f32);
      ASSERT_TRUE(r.rewind());
    }
  }
}

// The block source hands out what the list readers and one downmix of the whole file give, the
// tap sees the integer samples as read_i16_samples reads them, and a restart starts over.
TEST_P(ReadTable, MonoSourceEqualsTheWholeFileFolded) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const fs::path path = c.make(dir);
  const std::vector<float> whole = c.format == SampleFormat::Float ? c.as_f32 : scaled(c.as_i16);
  const std::vector<float> want = downmix_to_mono(whole, c.channels);

  WavReader r = open_ok(path);
  std::vector<std::int16_t> tapped;
  std::vector<float> tapped_mono;
  // Block positions count interleaved samples, not frames. Float blocks carry no integers, so
  // their advance is worked out as mono frames times channels.
  std::uint64_t expected_start = 0;
  WavMonoSource source(r, [&](const WavBlock& b) {
    EXPECT_EQ(b.first_sample, expected_start);
    expected_start += b.i16.empty() ? b.mono.size() * c.channels : b.i16.size();
    tapped.insert(tapped.end(), b.i16.begin(), b.i16.end());
    tapped_mono.insert(tapped_mono.end(), b.mono.begin(), b.mono.end());
  });
  // Only a lower limit is checked, since a file of an unsupported width has samples in its header
  // but delivers none.
  EXPECT_GE(source.max_samples(), want.size());
  for (int pass = 0; pass < 2; ++pass) {
    tapped.clear();
    tapped_mono.clear();
    expected_start = 0;
    std::vector<float> got;
    std::vector<float> block(1);  // one frame at a time: every block boundary a frame boundary
    while (source.read(block) == block.size()) got.push_back(block[0]);
    EXPECT_EQ(got, want);
    EXPECT_EQ(tapped_mono, want);
    EXPECT_EQ(tapped, c.format == SampleFormat::Int ? c.as_i16 : std::vector<std::int16_t>{});
    // The next pass expects first_sample to begin at 0 again, which is why the counters and lists
    // are cleared at the top of the loop.
    source.restart();
  }
}

// The row names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ReadTable, ::testing::ValuesIn(read_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadI16AsF32, ScalesBy32767) {
  TempDir dir;
  WavReader r = open_ok(Wav(le_bytes<std::int16_t>({32767, -32768, 0})).write(dir / "a.wav"));
  const auto v = read_i16_samples_as_f32(r);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_FLOAT_EQ(v[1], -1.0000305f);
  EXPECT_EQ(v[2], 0.0f);
}

// 8-bit samples keep their small integer values and are still divided by 32767, so full scale
// comes out near 0.0039 and not near 1.
TEST(ReadI16AsF32, EightBitNeverExceeds128Over32767) {
  TempDir dir;
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  WavReader r = open_ok(sox_wav(dir / "a.wav", every_byte, "-e unsigned-integer -b 8", 1, 8000));
  const auto v = read_i16_samples_as_f32(r);
  ASSERT_EQ(v.size(), 256u);
  EXPECT_EQ(v.front(), -128.0f / 32767.0f);
  EXPECT_EQ(v.back(), 127.0f / 32767.0f);
  for (float x : v) EXPECT_LE(std::abs(x), 128.0f / 32767.0f);
}

TEST(WavReaderRead, MismatchedTypeCountsAsTriedAndKeepsPosition) {
  TempDir dir;
  WavReader r = open_ok(Wav(le_bytes<std::int16_t>({1, 2, 3})).write(dir / "a.wav"));
  // The failed read uses up the sample 1, so the next read returns 2 and two samples count as
  // tried.
  EXPECT_FALSE(r.read_f32().ok());
  auto second = r.read_i16();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, 2);
  EXPECT_EQ(r.samples_tried(), 2u);
  EXPECT_TRUE(r.read_i16().ok());
  EXPECT_FALSE(r.read_i16().ok());  // past the declared end
}

TEST(WavReaderOpen, RefusesWhatIsNotAReadableWav) {
  TempDir dir;
  struct Case {
    const char* name;
    fs::path path;
  };
  // The "AVI" literal is split because A is a hex digit and would be swallowed by the \x00 before
  // it. The s suffix keeps the NUL bytes in the headers.
  const Case cases[] = {
      {"missing", dir / "nothing-here.wav"},
      {"empty", write_file(dir / "empty.wav", "")},
      {"text", write_file(dir / "text.wav", "hello, this is not audio at all")},
      {"riff_but_not_wave", write_file(dir / "avi.wav", "RIFF\x10\x00\x00\x00" "AVI LIST\x00\x00\x00\x00"s)},
      {"wave_without_fmt", write_file(dir / "nofmt.wav", "RIFF\x0c\x00\x00\x00WAVEdata\x00\x00\x00\x00"s)},
      {"alaw_by_sox", sox_wav(dir / "alaw.wav", le_bytes<std::int16_t>({1, 2, 3, 4}), "-e a-law -b 8", 1, 8000)},
      {"zero_channels", Wav("\x01\x02").channels(0).write(dir / "zc.wav")},
      {"a_directory", dir / ""},
  };
  for (const auto& c : cases) {
    auto r = WavReader::open(c.path);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_FALSE(r.error().empty()) << c.name;
  }
  // The texts the transcription passes to the page unchanged.
  EXPECT_EQ(WavReader::open(dir / "nothing-here.wav").error(), "No such file or directory");
  EXPECT_EQ(WavReader::open(dir / "text.wav").error(), "Ill-formed WAVE file: no RIFF tag found");
  EXPECT_EQ(WavReader::open(dir / "avi.wav").error(), "Ill-formed WAVE file: no WAVE tag found");
  EXPECT_EQ(WavReader::open(dir / "empty.wav").error(), "Ill-formed WAVE file: no RIFF/WAVE header");
  EXPECT_EQ(WavReader::open(dir / "alaw.wav").error(), "The wave format of the file is not supported.");
  // rfind with position 0 tests for a prefix, so the rest of this message is left open.
  EXPECT_EQ(WavReader::open(dir / "nofmt.wav").error().rfind("Ill-formed WAVE file: ", 0), 0u);
}

TEST(Downmix, FloatFramesDividedByChannelCount) {
  struct Case {
    std::vector<float> in;
    std::uint16_t channels;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{0.5f, 0.25f, 1.0f}, 2, {0.375f, 0.5f}},  // the sample left over is still divided by 2
      {{1.0f, -1.0f, 0.25f, 0.25f}, 2, {0.0f, 0.25f}},
      {{0.3f, 0.6f, 0.9f, 0.3f}, 3, {0.6f, 0.1f}},
      {{0.5f, -0.5f}, 1, {0.5f, -0.5f}},
      {{}, 2, {}},
  };
  for (const auto& c : cases) {
    const auto got = downmix_to_mono(c.in, c.channels);
    ASSERT_EQ(got.size(), c.out.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.out[i]) << i;
  }
}

// The sum needs more than 16 bits: three times 32767 is 98301 before the division brings it back
// into range. Division drops the fraction toward zero, so -3 / 2 gives -1 and 7 / 2 gives 3.
TEST(Downmix, IntegerFramesTruncateTowardZero) {
  struct Case {
    std::vector<std::int16_t> in;
    std::uint16_t channels;
    std::vector<std::int16_t> out;
  };
  const Case cases[] = {
      {{1000, -1000, 3, 4}, 2, {0, 3}},
      {{-3, 0}, 2, {-1}},  // not -2
      {{5, 6}, 2, {5}},
      {{-3, 0, 7}, 2, {-1, 3}},  // 7 alone, divided by 2
      {{32767, 32767, 32767}, 3, {32767}},
      {{-32768, -32768, -32768, -32768}, 4, {-32768}},
      {{-1, -1, -1, 1}, 3, {-1, 0}},
      {{}, 2, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(downmix_i16_to_mono(c.in, c.channels), c.out);
}

TEST(Downmix, StereoFileEndToEnd) {
  TempDir dir;
  WavReader r = open_ok(Wav(le_bytes<std::int16_t>({1000, -1000, 3, 4})).channels(2).write(dir / "a.wav"));
  // The two arguments may be evaluated in either order, so this relies on channels() answering the
  // same before and after the samples are read.
  EXPECT_EQ(downmix_i16_to_mono(read_i16_samples(r), r.channels()), (std::vector<std::int16_t>{0, 3}));
}

}  // namespace
}  // namespace vorblant::audio_processing
