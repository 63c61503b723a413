/*
 * Measures the share of voiced frames in WAV files and checks the log line that goes with it.
 * Samples are folded to mono, brought to 16 kHz and cut into frames of 480 samples, 30 ms each; an
 * incomplete last frame is left out. A file that yields no frame or can't be read counts as
 * speech, ratio 1. The same figures must come out when a meter is fed block by block during
 * another read, and the last test checks the detector's own interface.
 */
#include "vad/speech_ratio.hpp"

#include <gtest/gtest.h>

#include "audio_processing/mono_source.hpp"
#include "audio_processing/resample.hpp"
#include "log_capture.hpp"
#include "platform/logging.hpp"
#include "platform/wav_reader.hpp"
#include "vad/fvad.h"
#include "wav_vad_fixtures.hpp"

namespace vorblant::vad {
namespace {

using namespace vorblant::testing;

// What the vad target writes at info level and above, as "level|message" lines.
struct VadLog : test::LogCapture {
  VadLog() : LogCapture(log::vad(), "%l|%v") {}
};

std::vector<std::int16_t> zeros(std::size_t n) { return std::vector<std::int16_t>(n, 0); }

// With 960 silent and 480 voiced samples this makes three frames, the last one voiced. With only
// 40 voiced samples the tail fills no frame and goes unheard.
std::vector<std::int16_t> silence_then_voiced(std::size_t silent, std::size_t voiced) {
  auto s = zeros(silent);
  const auto v = to_i16(voiced_like(voiced, 16000));
  s.insert(s.end(), v.begin(), v.end());
  return s;
}

// The ratio is compared exactly, so one third is written as the same float division. An empty log
// means that nothing was written at info level or above, which is expected when no frame was
// judged.
struct RatioCase {
  const char* name;
  std::function<fs::path(const TempDir&)> make;
  float ratio;
  std::string log;  // the whole output of the vad target
};

// The file name is fixed; cases don't collide because each one gets a temporary folder of its own.
fs::path mono16(const TempDir& d, const std::vector<std::int16_t>& s, std::uint32_t rate = 16000) {
  return Wav(le_bytes(s)).rate(rate).write(d / "a.wav");
}

const std::vector<RatioCase>& ratio_cases() {
  // A ratio of 1 has two meanings here, told apart by the log: voiced_mono has 1000 samples, two
  // full frames, and logs 2/2, while 479 samples give no frame and no line. The 24-bit case holds
  // 4800 samples, enough for ten frames, yet is expected to behave like an empty file.
  static const std::vector<RatioCase> cases = {
      {"under_one_frame_counts_as_speech", [](const TempDir& d) { return mono16(d, zeros(479)); }, 1.0f, ""},
      {"one_silent_frame", [](const TempDir& d) { return mono16(d, zeros(480)); }, 0.0f,
       "info|VAD: 0/1 Frames mit Sprache (0%)\n"},
      {"voiced_tail_after_last_frame_is_ignored",
       [](const TempDir& d) { return mono16(d, silence_then_voiced(960, 40)); },
       0.0f, "info|VAD: 0/2 Frames mit Sprache (0%)\n"},
      {"voiced_mono", [](const TempDir& d) { return mono16(d, to_i16(voiced_like(1000, 16000))); }, 1.0f,
       "info|VAD: 2/2 Frames mit Sprache (100%)\n"},
      {"one_voiced_frame_of_three",
       [](const TempDir& d) { return mono16(d, silence_then_voiced(960, 480)); },
       1.0f / 3.0f, "info|VAD: 1/3 Frames mit Sprache (33%)\n"},
      // 3000 frames at 48 kHz fold and resample to 1000 samples: two frames.
      {"stereo_48k_in_phase_is_voiced",
       [](const TempDir& d) {
         auto v = to_i16(voiced_like(3000, 48000));
         return Wav(le_bytes(interleave<std::int16_t>({v, v}))).channels(2).rate(48000).write(d / "a.wav");
       },
       1.0f, "info|VAD: 2/2 Frames mit Sprache (100%)\n"},
      {"stereo_48k_in_antiphase_folds_to_silence",
       [](const TempDir& d) {
         // The right channel is the left one negated, so the fold to mono cancels it. A
         // measurement of one channel alone would find speech.
         const auto x = voiced_like(3000, 48000);
         return Wav(le_bytes(interleave<std::int16_t>({to_i16(x), to_i16(x, -1.0)})))
             .channels(2).rate(48000).write(d / "a.wav");
       },
       0.0f, "info|VAD: 0/2 Frames mit Sprache (0%)\n"},
      {"float_stereo_in_phase_is_voiced",
       [](const TempDir& d) {
         // The float cases repeat the 16-bit ones with the same expectations, because the sample
         // format must not change the result.
         auto v = to_f32(voiced_like(3000, 48000));
         return Wav(le_bytes(interleave<float>({v, v}))).float32().channels(2).rate(48000).write(d / "a.wav");
       },
       1.0f, "info|VAD: 2/2 Frames mit Sprache (100%)\n"},
      {"float_stereo_in_antiphase_folds_to_silence",
       [](const TempDir& d) {
         const auto x = voiced_like(3000, 48000);
         return Wav(le_bytes(interleave<float>({to_f32(x), to_f32(x, -1.0)})))
             .float32().channels(2).rate(48000).write(d / "a.wav");
       },
       0.0f, "info|VAD: 0/2 Frames mit Sprache (0%)\n"},
      // floor(1323 / 2.75625) = 480 resampled samples: exactly one frame; one input less is none.
      {"44k1_just_one_frame", [](const TempDir& d) { return mono16(d, zeros(1323), 44100); }, 0.0f,
       "info|VAD: 0/1 Frames mit Sprache (0%)\n"},
      {"44k1_just_under_one_frame", [](const TempDir& d) { return mono16(d, zeros(1322), 44100); }, 1.0f, ""},
      // Upsampling doubles the count: 240 samples at 8 kHz are one frame.
      {"8k_doubles", [](const TempDir& d) { return mono16(d, zeros(240), 8000); }, 0.0f,
       "info|VAD: 0/1 Frames mit Sprache (0%)\n"},
      {"pcm24_has_no_readable_samples",
       [](const TempDir& d) { return sox_wav(d / "a.wav", std::string(3 * 4800, '\x20'), "-e signed-integer -b 24", 1, 16000); },
       1.0f, ""},
      {"header_only", [](const TempDir& d) { return mono16(d, {}); }, 1.0f, ""},
  };
  return cases;
}

// GoogleTest finds this by the argument's namespace, so it has to stay beside RatioCase. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name; }

class RatioTable : public ::testing::TestWithParam<RatioCase> {};

TEST_P(RatioTable, RatioAndLog) {
  const RatioCase& c = GetParam();
  TempDir dir;
  const fs::path path = c.make(dir);
  // Created after the file is written, so that the capture covers the measurement alone.
  VadLog log;
  EXPECT_EQ(speech_ratio(path), c.ratio);
  EXPECT_EQ(log.text(), c.log);
}

// The case names become test names, so they have to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, RatioTable, ::testing::ValuesIn(ratio_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpeechRatio, UnreadableFileCountsAsSpeechAndWarnsWithTheReadersText) {
  TempDir dir;
  const fs::path missing = dir / "gone.wav";
  const fs::path garbage = write_file(dir / "garbage.wav", "RIFF....WAVEnot a format chunk");
  for (const auto& path : {missing, garbage}) {
    // The expected text is taken from the reader itself, so its wording can change without
    // breaking this test. It is fetched before the capture starts.
    const std::string reader_error = platform::WavReader::open(path).error();
    VadLog log;
    EXPECT_EQ(speech_ratio(path), 1.0f);
    EXPECT_EQ(log.text(), "warning|VAD konnte WAV nicht lesen (" + reader_error + "), überspringe Check.\n");
  }
}

// The transcription measures while it reads; when its resampler gives up and the file is read
// again from the start, the meter starts over instead of counting the frames twice.
TEST(SpeechMeter, AFileReadAgainFromTheStartIsCountedOnce) {
  TempDir dir;
  // 60000 frames at 48 kHz become 20000 samples at 16 kHz, or 41 full frames, about half of them
  // voiced.
  auto v = to_i16(voiced_like(30000, 48000));
  v.resize(60000, 0);  // voiced, then as long silent
  const fs::path path = Wav(le_bytes(interleave<std::int16_t>({v, v}))).channels(2).rate(48000).write(dir / "a.wav");
  std::string direct_log;
  float direct = 0.0f;
  {
    // The inner scope ends this capture before the second one begins further down.
    VadLog log;
    direct = speech_ratio(path);
    direct_log = log.text();
  }
  // The ratio has to lie strictly between the ends. In a file that is all voiced or all silent,
  // counting the opening blocks twice would leave the ratio unchanged.
  ASSERT_GT(direct, 0.0f);
  ASSERT_LT(direct, 1.0f);

  // A resampler that refuses its third block, after two blocks were heard.
  struct Refusing final : audio_processing::BlockResampler {
    int blocks = 0;
    Result<std::vector<float>> process(std::span<const float>) override {
      if (++blocks == 3) return err("refused");
      // The samples returned here don't reach the meter, which hears the blocks as the source
      // reads them.
      return std::vector<float>(1365, 0.0f);
    }
  };
  auto reader = platform::WavReader::open(path);
  ASSERT_TRUE(reader.ok());
  SpeechMeter meter(reader->spec());
  // The source passes on each block it reads, so the second pass brings the opening blocks to the
  // meter again.
  audio_processing::WavMonoSource source(*reader, [&meter](const audio_processing::WavBlock& b) { meter.add(b); });
  audio_processing::resample_to_16k_with(source, 48000, [](std::uint32_t) -> Result<std::unique_ptr<audio_processing::BlockResampler>> {
    return std::unique_ptr<audio_processing::BlockResampler>(std::make_unique<Refusing>());
  });
  // Captures only what finish writes; the frame counts in that line must equal those of the direct
  // measurement.
  VadLog log;
  EXPECT_EQ(meter.finish(), direct);
  EXPECT_EQ(log.text(), direct_log);
}

TEST(Fvad, AdapterChecksRateModeAndFrameLength) {
  Fvad* vad = fvad_new();
  ASSERT_NE(vad, nullptr);
  // The detector knows 8, 16, 32 and 48 kHz and the modes 0 to 3; other values are answered with
  // -1.
  EXPECT_EQ(fvad_set_sample_rate(vad, 44100), -1);
  EXPECT_EQ(fvad_set_mode(vad, 4), -1);
  EXPECT_EQ(fvad_set_mode(vad, -1), -1);
  ASSERT_EQ(fvad_set_sample_rate(vad, 16000), 0);
  ASSERT_EQ(fvad_set_mode(vad, 0), 0);
  const auto voiced = to_i16(voiced_like(480, 16000));
  // A frame has to be exactly 10, 20 or 30 ms long. At 16 kHz 480 samples are 30 ms, and one
  // sample less is an error, not silence.
  EXPECT_EQ(fvad_process(vad, voiced.data(), 479), -1);
  EXPECT_EQ(fvad_process(vad, voiced.data(), 480), 1);
  const auto silent = zeros(160);
  // Clears what the voiced frame left behind, so that it can't colour the verdict on the silent
  // one. The rate isn't set again, yet 480 samples must still be accepted below, so the test
  // relies on 16 kHz outlasting the reset.
  fvad_reset(vad);
  EXPECT_EQ(fvad_process(vad, silent.data(), 160), 0);  // 10 ms frames too
  EXPECT_EQ(fvad_set_mode(vad, 3), 0);
  EXPECT_EQ(fvad_process(vad, voiced.data(), 480), 1);
  fvad_free(vad);
  // Freeing a null pointer has to be harmless.
  fvad_free(nullptr);
}

}  // namespace
}  // namespace vorblant::vad
