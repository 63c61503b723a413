// Stopping a recorder: the mix-down and the WAV file, and where it goes when it can't be written.
#include "recorder/recorder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>

#include "audio_processing/wav_samples.hpp"
#include "platform/wav_writer.hpp"
#include "recorder_fixture.hpp"
#include "recorder/mixdown.hpp"

namespace vorblant::recorder {
namespace {

using namespace fixture;

// With no system device there is no mixing step, so values past full scale are limited only by the
// 16-bit conversion. The expected numbers show how that works: the value times 32767, cut toward
// zero and held to the int16 range. So 0.5 gives 16383.5 and then 16383, -1.00003 gives -32767,
// and -1.5 ends at -32768.
TEST_F(RecorderTest, StopWritesTheMicrophoneUnclampedWhenAlone) {
  auto rec = make(std::nullopt, std::nullopt);
  ASSERT_TRUE(rec->start());
  push(0, {1.5f, -1.5f, -1.00003f, 0.5f});
  push(0, {-0.5f, 0.0f});
  // The path has to be read before the stop, because stop takes the recorder over and rec is empty
  // afterwards.
  const auto path = rec->wav_path();
  // Drops what creating and starting the recorder may have logged, so the exact comparison below
  // sees the lines of the stop alone.
  log_.clear();
  auto written = Recorder::stop(std::move(rec));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, path);
  EXPECT_EQ(host_.live_streams(), 0u);
  const auto wav = test::read_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->channels, 2);
  EXPECT_EQ(wav->rate, 48000u);
  EXPECT_EQ(wav->samples, (std::vector<int16_t>{32767, -32768, -32767, 16383, -16383, 0}));
  // rms of the float values: sqrt((2.25 + 2.25 + 1.00006 + 0.25 + 0.25) / 6) = 1.00000...
  EXPECT_EQ(log_.lines(),
            (std::vector<LogLine>{{level_enum::info,
                                   "WAV geschrieben (6 Samples @ 48000Hz, RMS=1.0000, "
                                   "dual=false): " +
                                       path.string()}}));
}

TEST_F(RecorderTest, StopMixesMonoSystemAudioUnderBothChannels) {
  auto rec = make("Mic", "Loop");
  ASSERT_TRUE(rec->start());
  push(0, {0.1f, 0.2f, 0.3f, 0.4f, 0.9f, -0.9f});
  push(1, {0.4f, 0.8f});  // shorter than the microphone
  // An empty block must neither add a sample nor shift the ones before it.
  push(1, {});
  const auto path = rec->wav_path();
  ASSERT_TRUE(Recorder::stop(std::move(rec)));
  const auto wav = test::read_wav(path);
  ASSERT_TRUE(wav);
  std::vector<int16_t> want;
  // The expected values repeat the mix in float arithmetic, since rounding in another precision
  // could move a sample by one step after the cut to 16 bits. The last mixed value, 0.4 + 0.6,
  // sits right at full scale, hence the min.
  for (float v : {0.1f + 0.4f * 0.75f, 0.2f + 0.4f * 0.75f, 0.3f + 0.8f * 0.75f,
                  std::min(1.0f, 0.4f + 0.8f * 0.75f), 0.9f, -0.9f}) {
    want.push_back(to_pcm16(v));
  }
  EXPECT_EQ(wav->samples, want);
}

// Each stereo system frame is averaged before the gain: (0.2 + 0.6) / 2 = 0.4, then 0.4 * 0.75 =
// 0.3. The fourth system frame, 1.0 and 1.0, lies past the three microphone frames and must not
// lengthen the file.
TEST_F(RecorderTest, StopFoldsMultiChannelSystemAudioToMono) {
  host_.update_device(mic_, device("Mic", {1, 48000}));
  host_.update_device(loop_, device("Loop", {2, 48000}));
  auto rec = make("Mic", "Loop");
  ASSERT_TRUE(rec->start());
  push(0, {0.0f, 0.0f, 0.0f});
  push(1, {0.2f, 0.6f, -0.2f, -0.6f, 0.5f, 0.5f, 1.0f, 1.0f});
  const auto path = rec->wav_path();
  ASSERT_TRUE(Recorder::stop(std::move(rec)));
  const auto wav = test::read_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->samples, (std::vector<int16_t>{to_pcm16(0.4f * 0.75f), to_pcm16(-0.4f * 0.75f),
                                                to_pcm16(0.5f * 0.75f)}));
}

// At 8000 Hz under 16000 Hz each microphone frame moves half a system sample on. Frames 0 to 4
// read positions 0, 0.5, 1, 1.5 and 2 of {0, 1}, which gives 0, 0.5, 1, 0.5 and nothing: past the
// last sample the interpolation runs toward zero. Times 0.75 these are the expected values.
TEST_F(RecorderTest, StopBringsSystemAudioToTheMicrophonesRate) {
  host_.update_device(mic_, device("Mic", {1, 16000}));
  host_.update_device(loop_, device("Loop", {1, 8000}));
  auto rec = make("Mic", "Loop");
  ASSERT_TRUE(rec->start());
  push(0, std::vector<float>(5, 0.0f));
  push(1, {0.0f, 1.0f});
  const auto path = rec->wav_path();
  ASSERT_TRUE(Recorder::stop(std::move(rec)));
  const auto wav = test::read_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->rate, 16000u);
  EXPECT_EQ(wav->samples,
            (std::vector<int16_t>{0, to_pcm16(0.375f), to_pcm16(0.75f), to_pcm16(0.375f), 0}));
}

// A configured system device that delivered nothing leaves the microphone track untouched,
// clamping included. The log still says dual=true, so that flag tells which devices were set up
// and not whether a mix took place. The RMS is sqrt((4 + 0.0625) / 2) = 1.4252.
TEST_F(RecorderTest, StopWithoutSystemSamplesDoesNotMix) {
  auto rec = make("Mic", "Loop");
  ASSERT_TRUE(rec->start());
  push(0, {-2.0f, 0.25f});    // a mix would clamp -2.0 to -1.0 (-32767)
  ASSERT_TRUE(rec->pause());  // stopping a paused recorder is allowed
  const auto path = rec->wav_path();
  log_.clear();
  ASSERT_TRUE(Recorder::stop(std::move(rec)));
  const auto wav = test::read_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->samples, (std::vector<int16_t>{-32768, 8191}));
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0].text,
            "WAV geschrieben (2 Samples @ 48000Hz, RMS=1.4252, dual=true): " + path.string());
}

// Zero samples must still give a complete WAV file, which for two channels is the 44-byte header.
// The RMS has no samples to divide by and is reported as 0.0000, which then falls under the
// silence threshold and brings the warning.
TEST_F(RecorderTest, EmptyRecordingGivesAHeaderOnlyFileAndTheSilenceWarning) {
  auto rec = make(std::nullopt, std::nullopt);
  const auto path = rec->wav_path();
  log_.clear();
  ASSERT_TRUE(Recorder::stop(std::move(rec)));  // never started
  EXPECT_EQ(std::filesystem::file_size(path), 44u);
  EXPECT_EQ(log_.lines(),
            (std::vector<LogLine>{
                {level_enum::info,
                 "WAV geschrieben (0 Samples @ 48000Hz, RMS=0.0000, dual=false): " + path.string()},
                {level_enum::warn,
                 "RMS nahe Null – Stille erkannt. Mikrofonberechtigung prüfen "
                 "(Datenschutz → Mikrofon)."}}));
}

TEST_F(RecorderTest, QuietRecordingWarnsOnlyBelowTheThreshold) {
  // All four samples have the same magnitude, so the RMS equals the level, and the two values lie
  // just either side of 0.001.
  for (const float level : {0.0009f, 0.0011f}) {
    auto rec = make(std::nullopt, std::nullopt);
    ASSERT_TRUE(rec->start());
    // Both passes share host_, and each recorder opens a stream of its own there. Index 0 would
    // still be the stream of the first pass, so the newest one is asked for.
    ASSERT_TRUE(newest_stream()->push(std::vector<float>{level, -level, level, -level}));
    newest_stream()->wait_delivered();
    log_.clear();
    ASSERT_TRUE(Recorder::stop(std::move(rec)));
    EXPECT_EQ(log_.lines().size(), level < 0.001f ? 2u : 1u) << level;
  }
}

TEST_F(RecorderTest, StopIntoAVanishedFolderFailsWithTheSystemsMessage) {
  const auto folder = scratch_.path() / "session";
  std::filesystem::create_directory(folder);
  // Must be in place before make, so that the recorder's file belongs in the folder that is
  // removed later.
  test::TmpDirOverride tmp(folder);
  auto rec = make(std::nullopt, std::nullopt);
  ASSERT_TRUE(rec->start());
  push(0, {0.5f, 0.5f});
  const auto path = rec->wav_path();
  std::filesystem::remove_all(folder);
  log_.clear();
  auto r = Recorder::stop(std::move(rec));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path));
  // The streams have to be closed on the failing path too, and no success line may be logged.
  EXPECT_EQ(host_.live_streams(), 0u);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(RecorderTest, WriteFailureKeepsWhatWasWritten) {
  auto rec = make(std::nullopt, std::nullopt);
  ASSERT_TRUE(rec->start());
  // 200000 samples need 400000 bytes, four times the limit set below, so the write breaks off
  // after some samples have reached the file.
  push(0, std::vector<float>(200000, 0.5f));
  const auto path = rec->wav_path();
  // Result is given a placeholder error here because it must outlive the block that holds the
  // limit; the stop overwrites it.
  Result<std::filesystem::path> r = err("");
  {
    test::FileSizeLimit limit(100000);
    r = Recorder::stop(std::move(rec));
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Aufnahme nur teilweise gespeichert (File too large): " + path.string());
  const auto wav = test::read_wav(path);  // the sizes describe what reached the file
  ASSERT_TRUE(wav);
  EXPECT_FALSE(wav->samples.empty());
  EXPECT_EQ(wav->samples.front(), 16383);
  // 44 header bytes plus two per sample: a longer file would mean that bytes past the size in the
  // header were left behind.
  EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * wav->samples.size()) << "no cut-off samples after the data";
}

// The answer says what the disk holds: a temporary file that was cut off before a whole
// sample reached it goes, with the answer that nothing was saved; one cut off later stays as
// a WAV file of what reached it, and the answer names it. Alone or with another place that
// fails as well.
TEST_F(RecorderTest, APartWrittenTemporaryFileIsNamedOrGone) {
  struct Case {
    const char* label;
    rlim_t limit;
    // True when the stop is also given a second place, which runs into the same limit.
    bool elsewhere;
    // True when the temporary file is expected to survive the failed stop.
    bool stays;
  } cases[] = {
      {"no sample reached the file", 100, false, false},
      {"no sample reached it, nor the other place", 100, true, false},
      {"some samples reached the file", 100000, false, true},
      {"some reached it, the other place failed", 100000, true, true},
  };
  const auto other = scratch_.path() / "other.wav";
  for (const auto& c : cases) {
    auto rec = make(std::nullopt, std::nullopt);
    ASSERT_TRUE(rec->start());
    // The recorders of all passes open their streams on the same host_, so the current one is the
    // last in the list.
    push(host_.streams().size() - 1, std::vector<float>(200000, 0.5f));
    const auto path = rec->wav_path();
    Result<std::filesystem::path> r = err("");
    {
      test::FileSizeLimit limit(c.limit);
      r = c.elsewhere ? Recorder::stop(std::move(rec), [&]() -> Result<std::filesystem::path> { return other; })
                      : Recorder::stop(std::move(rec));
    }
    ASSERT_FALSE(r) << c.label;
    EXPECT_FALSE(std::filesystem::exists(other)) << c.label;
    if (!c.stays) {
      // Both places fail for the same reason in the second case, and the message then gives that
      // reason once. With a second place the prefix is added; without one the bare system message
      // comes back.
      EXPECT_EQ(r.error(), c.elsewhere ? "Aufnahme nicht gespeichert: File too large" : "File too large") << c.label;
      EXPECT_FALSE(std::filesystem::exists(path)) << c.label;
      continue;
    }
    EXPECT_EQ(r.error(), "Aufnahme nur teilweise gespeichert (File too large): " + path.string()) << c.label;
    const auto wav = test::read_wav(path);
    ASSERT_TRUE(wav) << c.label;
    EXPECT_GT(wav->samples.size(), 0u) << c.label;
    // The input was a constant 0.5, so any other value would show that a sample was torn or
    // overwritten when the sizes were filled in.
    EXPECT_EQ(wav->samples, std::vector<int16_t>(wav->samples.size(), 16383)) << c.label;
    EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * wav->samples.size()) << c.label;
  }
}

// ---- the mix-down block by block gives the bytes of the mix-down over whole copies ----

// The stop as it was before it worked block by block: the system track folded to one channel
// into a new list, the microphone's samples grown with silence to the system track's length
// when the microphone failed, then the whole mix in one pass.
std::vector<float> mixed_over_whole_copies(std::vector<float> mic, uint16_t mic_channels, uint32_t mic_rate,
                                           const std::vector<float>& sys, uint16_t sys_channels,
                                           uint32_t sys_rate, bool mic_failed) {
  // Returning before the loop also skips the clamp, so a microphone recorded alone keeps its
  // values past full scale.
  if (sys.empty()) return mic;
  const std::vector<float> mono = sys_channels > 1 ? audio_processing::downmix_to_mono(sys, sys_channels) : sys;
  if (mic_failed) {
    const uint64_t frames = system_frames(mono.size(), sys_rate, mic_rate);
    // The track is only ever lengthened. 12000 system frames at 44100 Hz last about 13061 frames
    // at 48000 Hz, so 3000 microphone frames are padded; 7500 frames at 48000 Hz last about 6891
    // at 44100 Hz, so 7000 microphone frames stay as they are.
    if (frames > mic.size() / mic_channels) mic.resize(static_cast<size_t>(frames) * mic_channels);
  }
  const bool same_rate = sys_rate == mic_rate;
  // System samples per microphone frame. For 44100 under 48000 Hz it is 0.91875, so frame 100
  // reads position 91.875: sample 91 plus 0.875 of the step to sample 92.
  const double ratio = static_cast<double>(sys_rate) / static_cast<double>(mic_rate);
  const auto at = [&](int64_t j) {
    const double p = static_cast<double>(j) * ratio;
    const auto i = static_cast<int64_t>(p);
    const auto size = static_cast<int64_t>(mono.size());
    // Positions past the end count as zero, so the last system sample fades toward silence instead
    // of reading outside the list.
    const double a = i < size ? mono[static_cast<size_t>(i)] : 0.0;
    const double b = i + 1 < size ? mono[static_cast<size_t>(i) + 1] : 0.0;
    return static_cast<float>(a + (b - a) * (p - static_cast<double>(i)));
  };
  // Rounded up, so a cut-off last frame is mixed as well: 60002 samples in three channels make
  // 20001 frames, the last with two samples.
  const size_t frames = (mic.size() + mic_channels - 1) / mic_channels;
  // Frames from here on get no system audio. The bound also keeps mono[f] inside the list when the
  // rates are equal.
  const size_t mixed = std::min<uint64_t>(frames, system_frames(mono.size(), sys_rate, mic_rate));
  for (size_t f = 0; f < frames; ++f) {
    const float s = f >= mixed ? 0.0f : (same_rate ? mono[f] : at(static_cast<int64_t>(f))) * kSystemGain;
    for (size_t k = f * mic_channels; k < std::min(mic.size(), (f + 1) * mic_channels); ++k) {
      // The clamp also applies to frames past the system track, where s is 0: once there is any
      // system audio, the whole microphone track is held to -1 to 1.
      mic[k] = std::clamp(mic[k] + s, -1.0f, 1.0f);
    }
  }
  return mic;
}

TEST(StopMixdown, BlockByBlockWritesTheBytesOfTheWholeCopyMix) {
  struct Case {
    const char* label;
    StreamConfig mic;
    std::optional<StreamConfig> loop;
    size_t mic_samples;
    size_t sys_samples;
    // Ends the microphone's stream with an error after its samples, which lets a longer system
    // track set the length of the recording.
    bool mic_fails;
  } cases[] = {
      {"microphone alone, unclamped", {2, 48000}, std::nullopt, 20001, 0, false},
      {"stereo system at 44.1 kHz under a 48 kHz microphone", {2, 48000}, StreamConfig{2, 44100}, 2 * 10007,
       2 * 9001, false},
      {"a failed microphone padded to a longer system track", {2, 48000}, StreamConfig{2, 44100}, 2 * 3000,
       2 * 12000, true},
      {"six system channels with a cut-off last frame", {1, 16000}, StreamConfig{6, 48000}, 5000, 6 * 15011 + 4,
       false},
      {"three microphone channels, a cut-off last frame, same rate", {3, 44100}, StreamConfig{1, 44100},
       3 * 20000 + 2, 19000, false},
      {"system faster than a failed microphone", {2, 44100}, StreamConfig{2, 48000}, 2 * 7000, 2 * 7500, true},
      {"a failed microphone that delivered nothing", {1, 8000}, StreamConfig{2, 8000}, 0, 2 * 9000 + 1, true},
  };
  // A fixed seed gives the same samples on each run, so a difference in the bytes can be
  // reproduced.
  std::mt19937 random(17);
  // The range goes past full scale on purpose, so the clamp in the mix and the limits of the
  // conversion both come into play.
  std::uniform_real_distribution<float> level(-1.3f, 1.3f);
  for (const auto& c : cases) {
    test::TempDir scratch;
    test::TmpDirOverride tmp(scratch.path());
    MemoryAudioHost host;
    host.add_device(device("Mic", c.mic));
    if (c.loop) host.add_device(device("Loop", *c.loop));
    auto created = Recorder::create(host, "Mic", c.loop ? std::optional<std::string>("Loop") : std::nullopt);
    ASSERT_TRUE(created) << created.error();
    auto rec = std::move(*created);
    ASSERT_TRUE(rec->start());
    std::vector<float> mic(c.mic_samples), sys(c.sys_samples);
    for (float& x : mic) x = level(random);
    for (float& x : sys) x = level(random);
    // The microphone's stream is the first on the host and the system device's the second.
    auto mic_stream = host.streams()[0];
    if (!mic.empty()) {
      ASSERT_TRUE(mic_stream->push(mic));
    }
    if (c.mic_fails) {
      // The error follows the samples, so what was captured before the failure still counts.
      ASSERT_TRUE(mic_stream->push_error(kGone));
    }
    mic_stream->wait_delivered();
    if (c.loop) {
      ASSERT_TRUE(host.streams()[1]->push(sys));
      host.streams()[1]->wait_delivered();
    }
    const auto path = rec->wav_path();
    ASSERT_TRUE(Recorder::stop(std::move(rec))) << c.label;

    // Without a system device the 1 and 0 are mere fillers: sys is empty then, and the function
    // returns before it uses them.
    const auto want = mixed_over_whole_copies(mic, c.mic.channels, c.mic.sample_rate, sys,
                                              c.loop ? c.loop->channels : 1, c.loop ? c.loop->sample_rate : 0,
                                              c.mic_fails);
    const auto reference = scratch.path() / "reference.wav";
    // The reference goes through the same writer and header fields, so a difference in the files
    // can only come from the samples or their number.
    auto writer = platform::WavWriter::create(reference, {c.mic.channels, c.mic.sample_rate, 16, platform::SampleFormat::Int});
    ASSERT_TRUE(writer) << writer.error();
    for (float x : want) ASSERT_TRUE(writer->write_sample(to_pcm16(x)));
    ASSERT_TRUE(writer->finalize());
    // Keeps the comparison from passing on two empty recordings. The microphone that delivered
    // nothing still has to give samples, padded to the system track.
    EXPECT_GT(want.size(), 0u) << c.label;
    EXPECT_EQ(test::file_bytes(path), test::file_bytes(reference)) << c.label;
  }
}

// ---- where the recording goes when the temporary folder can't take it ----

// The other place the stop may use: a file in a folder of the test's.
class StopElsewhere : public RecorderTest {
 protected:
  // other_folder_ is set by its initializer before this body runs, and scratch_ belongs to the
  // base class, which is built first.
  StopElsewhere() { std::filesystem::create_directory(other_folder_); }

  // A recorder whose temporary folder is gone by the time it stops, with a block captured.
  std::unique_ptr<Recorder> stranded() {
    const auto folder = scratch_.path() / "session";
    std::filesystem::create_directory(folder);
    // The override ends with this function, while the recorder keeps the path it was given in the
    // removed folder. The other recorders of a test are therefore not affected.
    test::TmpDirOverride tmp(folder);
    auto rec = make(std::nullopt, std::nullopt);
    // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a function with a
    // result can't do.
    EXPECT_TRUE(rec->start());
    push(host_.streams().size() - 1, {0.5f, -0.5f});
    std::filesystem::remove_all(folder);
    return rec;
  }

  Recorder::OtherPlace place(std::string name) {
    // The path is held by value, so the callable stays usable after place has returned.
    return [path = other_folder_ / name]() -> Result<std::filesystem::path> { return path; };
  }

  const std::filesystem::path other_folder_ = scratch_.path() / "recordings";
};

TEST_F(StopElsewhere, ATemporaryFolderThatCantTakeTheFileSendsItToTheOtherPlace) {
  auto rec = stranded();
  const auto temporary = rec->wav_path();
  log_.clear();
  auto written = Recorder::stop(std::move(rec), place("kept.wav"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, other_folder_ / "kept.wav");
  EXPECT_EQ(test::read_wav(*written)->samples, (std::vector<int16_t>{16383, -16383}));
  // The file at the other place must be readable and writable by its owner alone, like a temporary
  // one.
  EXPECT_EQ(std::filesystem::status(*written).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(temporary));
  const auto lines = log_.lines();
  // The warning about the temporary folder comes first, then the usual success line, which names
  // the place the file really went to.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (LogLine{level_enum::warn,
                               "Temporäre WAV-Datei nicht geschrieben (No such file or directory); die "
                               "Aufnahme liegt stattdessen in " + written->string()}));
  EXPECT_EQ(lines[1].text, "WAV geschrieben (2 Samples @ 48000Hz, RMS=0.5000, dual=false): " + written->string());
}

// Only when the other place fails too is the recording lost, and the answer says so; no
// partial or empty file is left at the other place, and what stood there is kept.
TEST_F(StopElsewhere, WhenBothPlacesFailTheRecordingIsReportedAsNotSaved) {
  // This file takes up the name used by the third case. Its text is 20 bytes long, which the size
  // check after the loop relies on.
  std::ofstream(other_folder_ / "taken.wav") << "an earlier recording";
  struct Case {
    const char* label;
    Recorder::OtherPlace elsewhere;
    std::string error;
  } cases[] = {
      {"the other folder is gone too", place("gone/x.wav"), "Aufnahme nicht gespeichert: No such file or directory"},
      {"no other place can be made", [] { return Result<std::filesystem::path>(err("Permission denied")); },
       "Aufnahme nicht gespeichert: No such file or directory; Permission denied"},
      {"the other place is taken", place("taken.wav"),
       "Aufnahme nicht gespeichert: No such file or directory; File exists"},
  };
  for (const auto& c : cases) {
    // Each case stops a fresh recorder, since a stop uses it up. Differing reasons are joined by a
    // semicolon, the temporary folder's first; equal ones are given once.
    auto r = Recorder::stop(stranded(), c.elsewhere);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error(), c.error) << c.label;
  }
  EXPECT_EQ(test::file_bytes(other_folder_ / "taken.wav").size(), 20u);
  // One entry in the folder means taken.wav alone: none of the failed stops left a file there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other_folder_), std::filesystem::directory_iterator()),
            1);

  // Part-way failures in both places: the other place's partial file goes, the temporary
  // one keeps what reached it.
  auto rec = make(std::nullopt, std::nullopt);
  ASSERT_TRUE(rec->start());
  push(host_.streams().size() - 1, std::vector<float>(200000, 0.5f));
  const auto temporary = rec->wav_path();
  Result<std::filesystem::path> r = err("");
  {
    test::FileSizeLimit limit(100000);
    r = Recorder::stop(std::move(rec), place("partial.wav"));
  }
  ASSERT_FALSE(r);
  // The answer names the temporary file because that is the one that still holds samples.
  EXPECT_EQ(r.error(), "Aufnahme nur teilweise gespeichert (File too large): " + temporary.string());
  EXPECT_FALSE(std::filesystem::exists(other_folder_ / "partial.wav"));
  EXPECT_TRUE(test::read_wav(temporary));
}

// ---- a microphone that fails mid-recording ----

// When the microphone's stream ends with an error while the system audio goes on, the far
// side of the meeting after that moment is still in the system track: the recording runs to
// its end, the microphone silent there. Without such an error the microphone's length holds.
TEST_F(RecorderTest, AMicrophoneThatFailedLetsTheSystemTrackRunToItsEnd) {
  struct Case {
    const char* label;
    StreamConfig loop;
    bool mic_fails;
    // Mono samples at the system device's rate. At 24000 Hz {0.4, 0.8} becomes 0.4, 0.6, 0.8, 0.4
    // at 48000 Hz, and times 0.75 that is 0.3, 0.45, 0.6, 0.3. The first frame also has the
    // microphone's 0.1.
    std::vector<float> system;
    std::vector<int16_t> want;  // stereo microphone frames
  } cases[] = {
      {"same rate, microphone failed", {1, 48000}, true, {0.4f, 0.4f, 0.8f, -0.8f},
       {to_pcm16(0.1f + 0.3f), to_pcm16(0.1f + 0.3f), to_pcm16(0.3f), to_pcm16(0.3f), to_pcm16(0.6f), to_pcm16(0.6f),
        to_pcm16(-0.6f), to_pcm16(-0.6f)}},
      {"same rate, microphone fine", {1, 48000}, false, {0.4f, 0.4f, 0.8f, -0.8f},
       {to_pcm16(0.1f + 0.3f), to_pcm16(0.1f + 0.3f)}},
      {"half the rate, microphone failed: brought to the microphone's rate first", {1, 24000}, true, {0.4f, 0.8f},
       {to_pcm16(0.1f + 0.3f), to_pcm16(0.1f + 0.3f), to_pcm16(0.45f), to_pcm16(0.45f), to_pcm16(0.6f),
        to_pcm16(0.6f), to_pcm16(0.3f), to_pcm16(0.3f)}},
  };
  for (const auto& c : cases) {
    // A host for each case, so the microphone is stream 0 and the system device stream 1 every
    // time.
    MemoryAudioHost host;
    host.add_device(device("Mic", {2, 48000}));
    host.add_device(device("Loop", c.loop));
    auto created = Recorder::create(host, "Mic", "Loop");
    ASSERT_TRUE(created) << created.error();
    auto rec = std::move(*created);
    ASSERT_TRUE(rec->start());
    auto mic = host.streams()[0];
    auto loop = host.streams()[1];
    // One stereo frame is all the microphone delivers, so a recording that keeps its length has
    // two samples.
    ASSERT_TRUE(mic->push(std::vector<float>{0.1f, 0.1f}));
    if (c.mic_fails) {
      ASSERT_TRUE(mic->push_error(kGone));
    }
    // The microphone's frame and its error are delivered before any system audio is pushed, so the
    // order of events is the same on each run.
    mic->wait_delivered();
    ASSERT_TRUE(loop->push(c.system));
    loop->wait_delivered();
    const auto path = rec->wav_path();
    ASSERT_TRUE(Recorder::stop(std::move(rec))) << c.label;
    EXPECT_EQ(test::read_wav(path)->samples, c.want) << c.label;
  }
}

}  // namespace
}  // namespace vorblant::recorder
