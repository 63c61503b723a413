/*
 * Checks the WAV writer by reading its files back as raw bytes and, in one test, through
 * libsndfile. A writer is created on a path, which puts a header with zero sizes on disk, then
 * takes samples, and finalize fills in the sizes. A writer that is destroyed without finalize
 * fills them in as well, so several tests end its scope before they look at the file. One and two
 * channels get a 44-byte header, three or more the extensible one of 68 bytes.
 */
#include "platform/wav_writer.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include "capture_support.hpp"

namespace vorblant::platform {
namespace {

using test::file_bytes;
using test::TempDir;
using test::u16_at;
using test::u32_at;

WavSpec pcm16(uint16_t channels, uint32_t rate) { return {channels, rate, 16, SampleFormat::Int}; }

TEST(WavWriter, PlainHeaderByteForByte) {
  TempDir dir;
  const auto path = dir.path() / "mono.wav";
  auto w = WavWriter::create(path, pcm16(1, 16000));
  ASSERT_TRUE(w) << w.error();
  for (int16_t s : {int16_t{1}, int16_t{-2}, int16_t{32767}}) ASSERT_TRUE(w->write_sample(s));
  ASSERT_TRUE(w->finalize());
  // Numbers are stored low byte first: 16000 is 0x3E80 and appears as 0x80, 0x3E, and -2 appears
  // as 0xFE, 0xFF. Three samples take 6 bytes, so the file has 50, and the RIFF size leaves out
  // its own first 8: 42.
  const std::vector<uint8_t>
      want = {'R', 'I',  'F',  'F',  42,   0,    0,    0,    'W', 'A', 'V',
              'E', 'f',  'm',  't',  ' ',  16,   0,    0,    0,   1,   0,
              1,   0,    0x80, 0x3E, 0,    0,    0x00, 0x7D, 0,   0,  // 16000 Hz, 32000 B/s
              2,   0,    16,   0,    'd',  'a',  't',  'a',  6,   0,   0,
              0,   0x01, 0x00, 0xFE, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(file_bytes(path), want);
}

TEST(WavWriter, ExtensibleHeaderForThreeOrMoreChannels) {
  TempDir dir;
  const auto path = dir.path() / "three.wav";
  auto w = WavWriter::create(path, pcm16(3, 48000));
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE(w->write_samples(std::vector<int16_t>{10, 20, 30}));
  ASSERT_TRUE(w->finalize());
  // The format chunk grows from 16 to 40 bytes and carries the tag 0xFFFE, a channel mask and the
  // PCM identifier. The file is 68 + 6 = 74 bytes long, which makes the RIFF size 66.
  const std::vector<uint8_t> want = {
      'R',  'I',  'F',  'F',  66,   0,    0,    0,    'W',  'A',  'V',  'E',  'f',  'm',
      't',  ' ',  40,   0,    0,    0,    0xFE, 0xFF, 3,    0,    0x80, 0xBB, 0,    0,
      0x00, 0x65, 0x04, 0,  // 288000 B/s
      6,    0,    16,   0,    22,   0,    16,   0,    7,    0,    0,    0,    0x01, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71,
      'd',  'a',  't',  'a',  6,    0,    0,    0,    10,   0,    20,   0,    30,   0};
  EXPECT_EQ(file_bytes(path), want);
}

TEST(WavWriter, HeaderFieldsPerChannelCount) {
  struct Case {
    uint16_t channels;
    uint32_t header;
    // One bit per channel from the lowest up, so 3 channels give 0x7. There are 18 speaker
    // positions to name, so 32 channels get the same mask as 18.
    uint32_t mask;  // extensible form only
  };
  for (const Case c : {Case{1, 44, 0}, Case{2, 44, 0}, Case{3, 68, 0x7}, Case{8, 68, 0xFF},
                       Case{18, 68, 0x3FFFF}, Case{32, 68, 0x3FFFF}}) {
    TempDir dir;
    const auto path = dir.path() / "x.wav";
    auto w = WavWriter::create(path, pcm16(c.channels, 44100));
    ASSERT_TRUE(w) << w.error();
    // Two frames of two-byte samples, which is where the channels * 4 bytes of data below come
    // from.
    ASSERT_TRUE(w->write_samples(std::vector<int16_t>(c.channels * 2u, 5)));
    ASSERT_TRUE(w->finalize());
    const auto b = file_bytes(path);
    ASSERT_EQ(b.size(), c.header + c.channels * 4u) << c.channels;
    EXPECT_EQ(u32_at(b, 4), c.header - 8 + c.channels * 4u);
    EXPECT_EQ(u16_at(b, 22), c.channels);
    EXPECT_EQ(u32_at(b, 28), 44100u * c.channels * 2u);
    EXPECT_EQ(u16_at(b, 32), c.channels * 2u);
    // The data size is the last field of the header in both forms, so it sits 4 bytes before the
    // samples.
    EXPECT_EQ(u32_at(b, c.header - 4), c.channels * 4u);
    if (c.header == 68) {
      EXPECT_EQ(u32_at(b, 40), c.mask) << c.channels;
    }
  }
}

// An independent reader accepts both forms with the right layout and values.
TEST(WavWriter, LibsndfileReadsBothForms) {
  for (uint16_t channels : {uint16_t{2}, uint16_t{4}}) {
    TempDir dir;
    const auto path = dir.path() / "x.wav";
    std::vector<int16_t> samples;
    // The cast wraps once the product passes 32767: i = 199 gives 44700, stored as -20836. The
    // samples thus reach both signs and large magnitudes.
    for (int i = 0; i < 100 * channels; ++i)
      samples.push_back(static_cast<int16_t>(i * 300 - 15000));
    auto w = WavWriter::create(path, pcm16(channels, 22050));
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write_samples(samples));
    ASSERT_TRUE(w->finalize());
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, channels);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(info.frames, 100);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    std::vector<int16_t> back(samples.size());
    EXPECT_EQ(sf_read_short(f, back.data(), static_cast<sf_count_t>(back.size())),
              static_cast<sf_count_t>(back.size()));
    sf_close(f);
    EXPECT_EQ(back, samples);
  }
}

TEST(WavWriter, SizesStayZeroUntilCompletion) {
  TempDir dir;
  const auto path = dir.path() / "open.wav";
  auto w = WavWriter::create(path, pcm16(2, 8000));
  ASSERT_TRUE(w);
  // The file is read while the writer is still open, so the header must already be on disk and not
  // in a buffer.
  const auto b = file_bytes(path);
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(u32_at(b, 4), 0u);
  EXPECT_EQ(u32_at(b, 40), 0u);
  ASSERT_TRUE(w->finalize());
  EXPECT_EQ(u32_at(file_bytes(path), 4), 36u);  // completed empty file
}

// Dropped without completion (as after a failed write), the file still describes what it holds.
TEST(WavWriter, DiscardedWriterFillsInTheSizes) {
  TempDir dir;
  for (uint16_t channels : {uint16_t{1}, uint16_t{3}}) {
    const auto path = dir.path() / ("dropped" + std::to_string(channels) + ".wav");
    {
      // The inner block destroys the writer without finalize, and the file is read only after
      // that.
      auto w = WavWriter::create(path, pcm16(channels, 8000));
      ASSERT_TRUE(w);
      // More than one buffer's worth, so some samples are on disk and some still buffered.
      ASSERT_TRUE(w->write_samples(std::vector<int16_t>(40002 * channels, -7)));
    }
    const auto b = file_bytes(path);
    const uint32_t header = WavWriter::header_size(channels);
    // 40002 samples of two bytes for each channel; header and data size must both account for the
    // part that was still buffered.
    const uint32_t data = 80004u * channels;
    ASSERT_EQ(b.size(), header + data);
    EXPECT_EQ(u32_at(b, 4), header - 8 + data);
    EXPECT_EQ(u32_at(b, header - 4), data);
  }
}

TEST(WavWriter, FileSystemFailuresGiveTheSystemsMessage) {
  TempDir dir;
  auto missing = WavWriter::create(dir.path() / "gone" / "x.wav", pcm16(1, 8000));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone"));

  // The path is the folder itself, which can't be replaced by a file.
  auto folder = WavWriter::create(dir.path(), pcm16(1, 8000));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "File exists");

  // Room for only part of the header: the create fails and leaves no file behind.
  const auto cut = dir.path() / "cut.wav";
  {
    test::FileSizeLimit limit(20);
    auto short_header = WavWriter::create(cut, pcm16(1, 8000));
    ASSERT_FALSE(short_header);
    EXPECT_EQ(short_header.error(), "File too large");
  }
  EXPECT_FALSE(std::filesystem::exists(cut));
}

// A file-size limit makes the writes fail part-way, as a full disk would.
TEST(WavWriter, WriteFailureIsReportedAndTheDroppedFileDescribesItself) {
  TempDir dir;
  const auto path = dir.path() / "limited.wav";
  // The limit stays in force while the writer is dropped, so the sizes have to be filled in by
  // overwriting header bytes that lie below it.
  test::FileSizeLimit limit(100000);
  Result<void> r;
  {
    auto w = WavWriter::create(path, pcm16(2, 8000));
    ASSERT_TRUE(w);
    // A default Result<void> counts as success, so the loop starts and then ends at the first
    // failure. All 20 rounds would need 400000 bytes, well over the limit.
    for (int i = 0; i < 20 && r; ++i) r = w->write_samples(std::vector<int16_t>(10000, 3));
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File too large");
  const auto b = file_bytes(path);
  ASSERT_GE(b.size(), 44u);
  EXPECT_LE(b.size(), 100000u);
  const uint32_t data = u32_at(b, 40);
  EXPECT_GT(data, 0u);
  // Not an equality: the sizes may cover less than the file holds, but must never claim bytes that
  // aren't there.
  EXPECT_LE(44 + data, b.size());
  EXPECT_EQ(u32_at(b, 4), 36 + data);
}

TEST(WavWriter, ReplacesAFileButNeverWritesThroughALink) {
  TempDir dir;
  // The braces close the stream, so the old contents are on disk before the writer replaces them.
  // A file longer than 44 bytes afterwards would show leftovers.
  const auto path = dir.path() / "x.wav";
  { std::ofstream(path) << "old contents that are longer than a header, surely, yes indeed"; }
  auto w = WavWriter::create(path, pcm16(1, 8000));
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE(w->finalize());
  EXPECT_EQ(std::filesystem::file_size(path), 44u);

  // A link planted at the path is replaced by the file, its target left as it was.
  const auto target = dir.path() / "target.txt";
  { std::ofstream(target) << "keep"; }
  const auto planted = dir.path() / "planted.wav";
  std::filesystem::create_symlink(target, planted);
  auto v = WavWriter::create(planted, pcm16(1, 8000));
  ASSERT_TRUE(v) << v.error();
  ASSERT_TRUE(v->finalize());
  // Still the 4 bytes of "keep": the header went into a new file at the link's place and not
  // through the link.
  EXPECT_EQ(file_bytes(target).size(), 4u);
  EXPECT_FALSE(std::filesystem::is_symlink(planted));
  EXPECT_EQ(std::filesystem::status(planted).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(WavWriter, RefusesFormatsItCannotWrite) {
  TempDir dir;
  EXPECT_FALSE(WavWriter::create(dir.path() / "a.wav", pcm16(0, 8000)));
  EXPECT_FALSE(WavWriter::create(dir.path() / "b.wav", {1, 8000, 24, SampleFormat::Int}));
  EXPECT_FALSE(WavWriter::create(dir.path() / "c.wav", {1, 8000, 16, SampleFormat::Float}));
  // The refused format leaves no empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.wav"));
}

TEST(WavWriter, CompletedWriterRefusesMore) {
  TempDir dir;
  auto w = WavWriter::create(dir.path() / "x.wav", pcm16(1, 8000));
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->finalize());
  // After finalize the sizes are settled, so a further sample and a second finalize are both
  // answered with an error.
  EXPECT_FALSE(w->write_sample(1));
  EXPECT_FALSE(w->finalize());
}

}  // namespace
}  // namespace vorblant::platform
