// Building, starting, pausing and resuming a recorder, and dropping it without a stop.
#include "recorder/recorder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "recorder_fixture.hpp"
#include "recorder/mixdown.hpp"

namespace vorblant::recorder {
namespace {

using namespace fixture;

// With both names left out the recorder opens the host's default device, and its system side
// copies the microphone's rate and channel count. Code that reads the system values therefore gets
// usable numbers even when there is no system stream.
TEST_F(RecorderTest, MicrophoneOnlyByDefault) {
  auto rec = make(std::nullopt, std::nullopt);
  ASSERT_TRUE(rec);
  EXPECT_FALSE(rec->dual());
  EXPECT_EQ(rec->mic_rate(), 48000u);
  EXPECT_EQ(rec->mic_channels(), 2);
  EXPECT_EQ(rec->system_rate(), 48000u);
  EXPECT_EQ(rec->system_channels(), 2);
  // The system buffer exists but stays empty without a system stream, so it can be locked without
  // a null check.
  ASSERT_NE(rec->system_buffer(), nullptr);
  EXPECT_TRUE(rec->system_buffer()->lock()->empty());
  ASSERT_EQ(host_.streams().size(), 1u);
  EXPECT_EQ(stream(0)->device_name(), "Mic");
  EXPECT_FALSE(stream(0)->playing());  // built idle
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(rec->wav_path().parent_path(), scratch_.path());
  EXPECT_TRUE(std::regex_match(rec->wav_path().filename().string(),
                               std::regex(R"(\.tmp[A-Za-z0-9]{6}\.wav)")));
  // The temporary WAV is taken at once, empty and private, and nothing else is made.
  EXPECT_EQ(std::filesystem::file_size(rec->wav_path()), 0u);
  // Masking with `perms::all` keeps the nine read, write and execute bits and drops special bits
  // such as setgid, which play no part here. What must remain is read and write for the owner
  // alone.
  EXPECT_EQ(std::filesystem::status(rec->wav_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// The temporary folder is shared with other users. The recorder's file is there from the
// start, so nobody can create that name first (a folder in its place would make the stop fail
// with "File exists") or put a file of theirs there for the recording to go into.
TEST_F(RecorderTest, NobodyElseCanTakeTheTemporaryWavPath) {
  auto rec = make(std::nullopt, std::nullopt);
  ASSERT_TRUE(rec->start());
  push(0, {0.5f, 0.5f});
  // Copied now, because the stop below takes the recorder away and the file is still read
  // afterwards.
  const auto path = rec->wav_path();
  std::error_code taken;
  // For a folder that already exists, `create_directory` returns false and leaves the error clear.
  // `file_exists` therefore shows that something other than a folder holds the name.
  EXPECT_FALSE(std::filesystem::create_directory(path, taken));
  EXPECT_EQ(taken, std::errc::file_exists);
  auto written = Recorder::stop(std::move(rec));
  ASSERT_TRUE(written) << written.error();
  // One stereo frame gives two samples. 0.5 × 32767 is 16383.5 and the expected value is 16383, so
  // the fraction is dropped, not rounded up.
  EXPECT_EQ(test::read_wav(path)->samples, (std::vector<int16_t>{16383, 16383}));

  // A file put in its place after it was removed (as root or a cleaner can) is never written.
  rec = make(std::nullopt, std::nullopt);
  const auto other = rec->wav_path();
  std::filesystem::remove(other);
  { std::ofstream(other) << "theirs"; }
  // The `ofstream` was closed at the end of its own block, so the six bytes are on disk before the
  // stop looks at the path.
  auto refused = Recorder::stop(std::move(rec));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "File exists");
  // Six bytes is the length of "theirs": the refused stop has neither emptied the foreign file,
  // added to it nor deleted it.
  EXPECT_EQ(test::file_bytes(other).size(), 6u);
}

// Loop is mono while Mic is stereo, so a channel count of 1 can only come from the system device.
// The microphone's stream is built first: index 0 is the microphone and index 1 the system audio,
// an order the other two-stream tests rely on.
TEST_F(RecorderTest, SystemAudioDeviceRunsASecondStream) {
  auto rec = make("Mic", "Loop");
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->dual());
  EXPECT_EQ(rec->system_rate(), 48000u);
  EXPECT_EQ(rec->system_channels(), 1);
  ASSERT_EQ(host_.streams().size(), 2u);
  EXPECT_EQ(stream(1)->device_name(), "Loop");
  EXPECT_EQ((std::vector<LogLine>{{level_enum::info, "Dual-Stream aktiv: Mikrofon + Loop"}}),
            log_.lines());
}

// A system-audio device that is the microphone itself is opened once: a second stream on it
// would add the same sound to itself in the mix-down. "The same" is the device's identity in the
// sound system, however each was found; two devices that share a name stay two streams.
TEST_F(RecorderTest, TheMicrophoneNamedAsSystemAudioIsOpenedOnce) {
  // Two devices with equal name and format, so nothing but their ids tells them apart.
  const int twin = host_.add_device(device("Twin", {1, 44100}));
  const int other_twin = host_.add_device(device("Twin", {1, 44100}));
  struct Case {
    const char* what;
    int default_device;
    std::optional<std::string> mic;
    std::string system;
    std::vector<int> streams;  // the devices opened, microphone first
  };
  // A lookup by name takes the first match, `twin`. In the third case both names lead there, so
  // one stream is opened although the default input is `other_twin`. In the fourth the microphone
  // is the default, `other_twin`, while the name finds `twin`: the ids differ, and two streams are
  // right.
  const Case cases[] = {
      {"chosen by name as both", mic_, "Mic", "Mic", {mic_}},
      {"the default input, named as system audio", mic_, std::nullopt, "Mic", {mic_}},
      {"a name two devices share, as both: the first of them", other_twin, "Twin", "Twin", {twin}},
      {"the second of two that share a name as default input, their name as system audio", other_twin,
       std::nullopt, "Twin", {other_twin, twin}},
  };
  for (const Case& c : cases) {
    host_.set_default_device(c.default_device);
    // The host goes on listing the streams of recorders already dropped, so this pass's streams
    // start at the old size. `opened` collects device ids from there on, in the order the streams
    // were built.
    const size_t before = host_.streams().size();
    log_.clear();
    auto rec = make(c.mic, c.system);
    ASSERT_TRUE(rec) << c.what;
    std::vector<int> opened;
    for (size_t i = before; i < host_.streams().size(); ++i) opened.push_back(stream(i)->device_id());
    EXPECT_EQ(opened, c.streams) << c.what;
    const bool dual = c.streams.size() == 2;
    EXPECT_EQ(rec->dual(), dual) << c.what;
    if (!dual) {
      // Invariants of a recorder without a system stream.
      EXPECT_EQ(rec->system_rate(), rec->mic_rate()) << c.what;
      EXPECT_EQ(rec->system_channels(), rec->mic_channels()) << c.what;
    }
    // The line for a shared device carries its id after the name, because a name like "Twin" alone
    // would not say which device is being recorded.
    const std::string line =
        dual ? "Dual-Stream aktiv: Mikrofon + " + c.system
             : "Mikrofon und System-Audio sind dasselbe Gerät, " + c.system + " (" + std::to_string(c.streams[0]) +
                   "): es wird nur einmal aufgenommen, ein zweiter Stream darauf nähme denselben Ton doppelt auf.";
    EXPECT_EQ(log_.lines(), (std::vector<LogLine>{{level_enum::info, line}})) << c.what;
  }
}

// Both recorders are alive at the same time, so the first one's file is still in the folder when
// the second picks its name.
TEST_F(RecorderTest, TwoRecordersGetDifferentPaths) {
  auto a = make(std::nullopt, std::nullopt);
  auto b = make(std::nullopt, std::nullopt);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->wav_path(), b->wav_path());
}

// One way for the microphone to fail. `arrange` runs on a host that already has a working Mic and
// Loop and receives the microphone's id. An empty optional in `mic_name` asks for the default
// device, which is not the same as an empty string, and `error` must match to the letter.
struct MicFailure {
  const char* label;
  std::function<void(MemoryAudioHost&, int mic)> arrange;
  std::optional<std::string> mic_name;
  std::string error;
};

TEST_F(RecorderTest, MicrophoneFailuresFailCreation) {
  // The name is compared exactly and goes into the message unescaped, quotes and line break
  // included. The format cases also pin the German plural: "0 Kanäle" but "1 Kanal".
  const MicFailure cases[] = {
      {"unknown name", [](auto&, int) {}, "USB Mic", "Eingabegerät 'USB Mic' nicht gefunden."},
      {"empty name, no fallback to the default", [](auto&, int) {}, "",
       "Eingabegerät '' nicht gefunden."},
      {"name differs in case", [](auto&, int) {}, "mic", "Eingabegerät 'mic' nicht gefunden."},
      {"name with quotes and control characters", [](auto&, int) {}, "Say \"hi\"\n",
       "Eingabegerät 'Say \"hi\"\n' nicht gefunden."},
      {"unplugged before the start", [](auto& h, int m) { h.remove_device(m); }, "Mic",
       "Eingabegerät 'Mic' nicht gefunden."},
      {"no default device", [](auto& h, int) { h.set_default_device(std::nullopt); }, std::nullopt,
       "Kein Eingabegerät gefunden."},
      {"enumeration fails", [](auto& h, int) { h.fail_enumeration("Connection refused"); }, "Mic",
       "A backend-specific error has occurred: Connection refused"},
      {"configuration fails",
       [](auto& h, int m) {
         h.update_device(m, failing("Mic", &MemoryDeviceSpec::config_error,
                                    "The requested stream type is not supported by the device."));
       },
       "Mic", "The requested stream type is not supported by the device."},
      {"zero channels",
       [](auto& h, int m) {
         h.update_device(m, device("Mic", {0, 48000}));
       },
       std::nullopt,
       "Das Eingabegerät meldet kein verwendbares Aufnahmeformat (0 Kanäle, 48000 Hz)."},
      {"zero rate",
       [](auto& h, int m) {
         h.update_device(m, device("Mic", {1, 0}));
       },
       "Mic", "Das Eingabegerät meldet kein verwendbares Aufnahmeformat (1 Kanal, 0 Hz)."},
      {"stream refused",
       [](auto& h, int m) {
         h.update_device(m, failing("Mic", &MemoryDeviceSpec::build_error,
                                    "Adding a new stream ID would cause an overflow"));
       },
       "Mic", "Adding a new stream ID would cause an overflow"},
  };
  for (const auto& c : cases) {
    // Each case gets its own host, since a removed device or a failing enumeration would otherwise
    // carry over into the next case. The log is the fixture's, hence the clearing.
    MemoryAudioHost host;
    const int mic = host.add_device(device("Mic"));
    host.add_device(device("Loop", {1, 48000}));
    host.set_default_device(mic);
    c.arrange(host, mic);
    log_.clear();
    // Loop is requested as well, so that an empty stream list below proves the microphone is dealt
    // with first and its failure ends the creation.
    auto r = Recorder::create(host, c.mic_name, "Loop");
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error(), c.error) << c.label;
    EXPECT_EQ(host.live_streams(), 0u) << c.label;
    EXPECT_EQ(host.streams().size(), 0u) << c.label;  // the system device is never tried
    EXPECT_TRUE(log_.lines().empty()) << c.label;
  }
  // Checked once after the whole table: a creation that fails on the microphone leaves no
  // temporary WAV behind.
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.path()));
}

// A system-audio device that can't be used leaves a working microphone-only recorder and one
// warning that carries the reason.
TEST_F(RecorderTest, SystemAudioFailuresFallBackToTheMicrophone) {
  // `reason` is only the part in brackets of the warning; the words around it are the same in each
  // case and are added at the comparison.
  struct Case {
    const char* label;
    std::function<void(MemoryAudioHost&, int loop)> arrange;
    std::string system_name;
    std::string reason;
  };
  // In the third case the added device has a spec whose name was never set. Asking for an empty
  // name must not find it, or a device that can't report its name would be recorded by accident.
  const Case cases[] = {
      {"unknown name", [](auto&, int) {}, "BlackHole 2ch", "Gerät 'BlackHole 2ch' nicht gefunden."},
      {"empty name", [](auto&, int) {}, "", "Gerät '' nicht gefunden."},
      {"unreadable names never match", [](auto& h, int) { h.add_device(MemoryDeviceSpec{}); }, "",
       "Gerät '' nicht gefunden."},
      {"unplugged", [](auto& h, int l) { h.remove_device(l); }, "Loop",
       "Gerät 'Loop' nicht gefunden."},
      {"enumeration fails", [](auto& h, int) { h.fail_enumeration("Connection terminated"); },
       "Loop", "A backend-specific error has occurred: Connection terminated"},
      {"configuration fails",
       [](auto& h, int l) {
         h.update_device(l, failing("Loop", &MemoryDeviceSpec::config_error, kGone));
       },
       "Loop", kGone},
      {"zero channels",
       [](auto& h, int l) {
         h.update_device(l, device("Loop", {0, 44100}));
       },
       "Loop", "Das Eingabegerät meldet kein verwendbares Aufnahmeformat (0 Kanäle, 44100 Hz)."},
      {"stream refused",
       [](auto& h, int l) {
         h.update_device(
             l, failing("Loop", &MemoryDeviceSpec::build_error,
                        "The requested stream configuration is not supported by the device."));
       },
       "Loop", "The requested stream configuration is not supported by the device."},
  };
  for (const auto& c : cases) {
    MemoryAudioHost host;
    // The two formats differ in both rate and channels, so 16000 and 1 on the system side show
    // that it went back to the microphone's values and kept nothing of Loop's 44100 and 2.
    const int mic = host.add_device(device("Mic", {1, 16000}));
    const int loop = host.add_device(device("Loop", {2, 44100}));
    host.set_default_device(mic);
    c.arrange(host, loop);
    log_.clear();
    // The microphone is left to the default device on purpose. With a failing enumeration, a
    // microphone asked for by name would make the whole creation fail, as the microphone table
    // shows.
    auto r = Recorder::create(host, std::nullopt, c.system_name);
    ASSERT_TRUE(r) << c.label << ": " << r.error();
    auto& rec = **r;
    EXPECT_FALSE(rec.dual()) << c.label;
    EXPECT_EQ(rec.system_rate(), 16000u) << c.label;
    EXPECT_EQ(rec.system_channels(), 1) << c.label;
    EXPECT_EQ(host.live_streams(), 1u) << c.label;
    // Comparing the whole log also rules out the dual-stream line and a second warning.
    EXPECT_EQ(log_.lines(),
              (std::vector<LogLine>{{level_enum::warn, "System-Audio nicht verfügbar (" + c.reason +
                                                           "), nur Mikrofon."}}))
        << c.label;
  }
}

TEST_F(RecorderTest, NoTemporaryFolderFailsAndClosesTheStreams) {
  // Replaces the fixture's temporary folder with one that doesn't exist, for the length of this
  // test.
  test::TmpDirOverride gone(scratch_.path() / "missing");
  auto r = Recorder::create(host_, "Mic", "Loop");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  // Both streams had been built by the time the temporary file failed, so creation has to close
  // them again; the live count of 0 checks that.
  EXPECT_EQ(host_.streams().size(), 2u);
  EXPECT_EQ(host_.live_streams(), 0u);
}

TEST_F(RecorderTest, StartPlaysBothStreams) {
  auto rec = make("Mic", "Loop");
  // Drops the dual-stream line written at creation, so that only the start's own output is
  // compared.
  log_.clear();
  ASSERT_TRUE(rec->start());
  EXPECT_TRUE(stream(0)->playing());
  EXPECT_TRUE(stream(1)->playing());
  EXPECT_EQ(
      log_.lines(),
      (std::vector<LogLine>{{level_enum::info, "Aufnahme gestartet (48000Hz, 2ch, dual=true)"}}));
}

TEST_F(RecorderTest, MicrophonePlayFailureFailsStartBeforeTheSystemStream) {
  auto spec = device("Mic");
  spec.play_error = "the device associated with the stream is no longer available";
  host_.update_device(mic_, spec);
  auto rec = make("Mic", "Loop");
  log_.clear();
  auto r = rec->start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the device associated with the stream is no longer available");
  // No play request reached the system stream: the microphone is started first, and its failure
  // ends the start there.
  EXPECT_EQ(stream(1)->play_requests(), 0);
  EXPECT_TRUE(log_.lines().empty());
  rec.reset();  // as start_recording drops it
  EXPECT_EQ(host_.live_streams(), 0u);
}

TEST_F(RecorderTest, SystemPlayFailureOnlyWarns) {
  auto spec = device("Loop", {1, 48000});
  spec.play_error = "A backend-specific error has occurred: Access denied";
  host_.update_device(loop_, spec);
  auto rec = make("Mic", "Loop");
  log_.clear();
  ASSERT_TRUE(rec->start());
  // `dual()` says that a system stream was built, not that it is running, so it stays true after
  // the failed play, and so does the flag in the start line.
  EXPECT_TRUE(rec->dual());
  EXPECT_EQ(log_.lines(),
            (std::vector<LogLine>{
                {level_enum::warn,
                 "BlackHole-Stream konnte nicht gestartet werden: A backend-specific error has "
                 "occurred: Access denied"},
                {level_enum::info, "Aufnahme gestartet (48000Hz, 2ch, dual=true)"}}));
  // A stream that isn't playing refuses the block, so nothing can reach the system buffer.
  EXPECT_FALSE(stream(1)->push(std::vector<float>{0.5f}));
  EXPECT_TRUE(rec->system_buffer()->lock()->empty());
}

// The pause line counts single samples in the microphone's buffer: two stereo frames are 4. The
// system stream's two samples are not included.
TEST_F(RecorderTest, PauseKeepsWhatWasCapturedAndResumeGoesOn) {
  auto rec = make("Mic", "Loop");
  ASSERT_TRUE(rec->start());
  push(0, {0.1f, 0.2f, 0.3f, 0.4f});
  push(1, {0.5f, 0.6f});
  log_.clear();
  ASSERT_TRUE(rec->pause());
  EXPECT_FALSE(stream(0)->playing());
  EXPECT_FALSE(stream(1)->playing());
  // The value 9.0 appears nowhere else, so it would stand out in the final comparison if a paused
  // stream let it through.
  EXPECT_FALSE(stream(0)->push(std::vector<float>{9.0f, 9.0f}));  // nothing while paused
  ASSERT_TRUE(rec->resume());
  push(0, {0.5f, 0.6f});
  EXPECT_EQ(log_.lines(),
            (std::vector<LogLine>{{level_enum::info, "Aufnahme pausiert (4 Samples gepuffert)"},
                                  {level_enum::info, "Aufnahme fortgesetzt"}}));
  // The lock is held to the end of the test. Being declared after `rec`, it is released before the
  // recorder is destroyed.
  const auto mic = rec->mic_buffer()->lock();
  EXPECT_EQ(std::vector<float>(mic->data(), mic->data() + mic->size()),
            (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
}

TEST_F(RecorderTest, PauseAndResumeFailuresOfEachStream) {
  auto mic_spec = device("Mic");
  mic_spec.pause_error = "mic pause refused";
  host_.update_device(mic_, mic_spec);
  auto rec = make("Mic", "Loop");
  ASSERT_TRUE(rec->start());
  log_.clear();
  auto paused = rec->pause();
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error(), "mic pause refused");
  // The microphone is paused first, and its failure returns at once.
  EXPECT_EQ(stream(1)->pause_requests(), 0);  // the system stream is not touched

  // The system stream's own failures are ignored without a word.
  auto loop_spec = device("Loop", {1, 48000});
  loop_spec.pause_error = "x";
  loop_spec.play_error = "y";
  // The new specs apply to streams that are already built. The system stream now fails both calls,
  // while the microphone gets a spec without errors so that its pause can succeed.
  host_.update_device(loop_, loop_spec);
  host_.update_device(mic_, device("Mic"));
  ASSERT_TRUE(rec->pause());
  ASSERT_TRUE(rec->resume());
  EXPECT_EQ(log_.lines(),
            (std::vector<LogLine>{{level_enum::info, "Aufnahme pausiert (0 Samples gepuffert)"},
                                  {level_enum::info, "Aufnahme fortgesetzt"}}));

  mic_spec = device("Mic");
  mic_spec.play_error = "mic play refused";
  host_.update_device(mic_, mic_spec);
  // The recording is already running again at this point. A resume still asks the microphone to
  // play, so its refusal comes back to the caller.
  auto resumed = rec->resume();
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(), "mic play refused");
}

// A microphone unplugged while the recording is paused: with system audio, the resume goes on
// with it, and the stop pads the microphone's track with silence to the system track's length;
// the pause after that is the system stream's alone. Without system audio there is nothing to
// go on with, and the resume says why.
TEST_F(RecorderTest, AMicrophoneGoneWhilePausedLeavesTheSystemAudioToGoOn) {
  // Expected three times below: each resume or pause that finds the microphone gone warns again,
  // since the recorder doesn't suppress the repeat.
  const std::string gone_line = std::string("Mikrofon nicht mehr verfügbar (") +
                                platform::audio_error::kStreamDeviceGone +
                                "); die Aufnahme geht mit dem System-Audio weiter, das Mikrofon bleibt still.";
  {
    auto rec = make("Mic", "Loop");
    ASSERT_TRUE(rec->start());
    push(0, {0.1f, 0.1f});
    push(1, {0.4f});
    ASSERT_TRUE(rec->pause());
    host_.remove_device(mic_);
    log_.clear();
    auto resumed = rec->resume();
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_TRUE(stream(1)->playing());
    push(1, {0.8f, -0.8f});
    ASSERT_TRUE(rec->pause());
    EXPECT_FALSE(stream(1)->playing());
    EXPECT_FALSE(stream(1)->push(std::vector<float>{0.5f})) << "the pause holds the system audio";
    ASSERT_TRUE(rec->resume());
    // The pause line still says 2 samples, the one stereo frame recorded before the microphone
    // went. The three system samples held by then don't count towards it.
    EXPECT_EQ(log_.lines(), (std::vector<LogLine>{{level_enum::warn, gone_line},
                                                  {level_enum::info, "Aufnahme fortgesetzt"},
                                                  {level_enum::warn, gone_line},
                                                  {level_enum::info, "Aufnahme pausiert (2 Samples gepuffert)"},
                                                  {level_enum::warn, gone_line},
                                                  {level_enum::info, "Aufnahme fortgesetzt"}}));
    const auto path = rec->wav_path();
    ASSERT_TRUE(Recorder::stop(std::move(rec)));
    // The microphone counts in full and the system audio at three quarters: 0.1 + 0.4 × 0.75 for
    // the first frame, then 0.8 × 0.75 = 0.6 and -0.6 over a silent microphone. Each mono system
    // sample goes to both channels, so three frames make six samples.
    EXPECT_EQ(test::read_wav(path)->samples,
              (std::vector<int16_t>{to_pcm16(0.1f + 0.3f), to_pcm16(0.1f + 0.3f), to_pcm16(0.6f), to_pcm16(0.6f),
                                    to_pcm16(-0.6f), to_pcm16(-0.6f)}));
  }
  {
    // The block above removed the microphone from the shared host, so this half needs a new device
    // of that name.
    const int plugged_in_again = host_.add_device(device("Mic"));
    auto rec = make("Mic", std::nullopt);
    ASSERT_TRUE(rec->start());
    ASSERT_TRUE(rec->pause());
    host_.remove_device(plugged_in_again);
    auto resumed = rec->resume();
    ASSERT_FALSE(resumed);
    // The bare reason is returned here, without the log line's wording about going on with the
    // system audio.
    EXPECT_EQ(resumed.error(), platform::audio_error::kStreamDeviceGone);
  }
}

TEST_F(RecorderTest, StreamErrorsAreLoggedAndChangeNothing) {
  auto rec = make("Mic", "Loop");
  ASSERT_TRUE(rec->start());
  log_.clear();
  ASSERT_TRUE(stream(0)->push_error(kGone));
  // Waiting for the first error before pushing the second fixes the order of the two log lines.
  stream(0)->wait_delivered();
  ASSERT_TRUE(stream(1)->push_error("A backend-specific error has occurred: Broken pipe"));
  stream(1)->wait_delivered();
  EXPECT_EQ(log_.lines(),
            (std::vector<LogLine>{
                {level_enum::err, std::string("Mikrofon-Fehler: ") + kGone},
                {level_enum::err,
                 "System-Audio-Fehler: A backend-specific error has occurred: Broken pipe"}}));
  // A stream error does not end the recording: the same stream still delivers, and its block is
  // stored.
  push(0, {0.25f, 0.25f});
  EXPECT_EQ(rec->mic_buffer()->lock()->size(), 2u);
}

TEST_F(RecorderTest, DestructionStopsTheStreamsAndDropsTheirBufferReferences) {
  auto rec = make("Mic", "Loop");
  ASSERT_TRUE(rec->start());
  push(0, {0.5f, 0.5f});
  const SharedSampleBuffer mic = rec->mic_buffer();
  EXPECT_EQ(mic.use_count(), 3);  // the recorder, its stream's callback and this test
  const auto path = rec->wav_path();
  rec.reset();
  EXPECT_EQ(host_.live_streams(), 0u);
  // The stream's callback has let go of its reference too, so no late block can be written into a
  // buffer the test still holds.
  EXPECT_EQ(mic.use_count(), 1);
  // Dropping a recorder without a stop deletes its temporary WAV; the path was copied beforehand
  // to check this.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.path()));
}

// A buffer that can't grow must not take the recording with it: the data callback gives the
// lock back untouched before it reports the failure, so the samples so far stay readable.
TEST(SampleBuffer, ABlockThatCantBeStoredLeavesTheSamplesAndTheLockIntact) {
  auto buffer = std::make_shared<SampleBuffer>();
  auto callback = make_data_callback(buffer);
  const std::vector<float> block{0.25f, -0.25f};
  callback(block);
  // More samples than memory can hold (the block is never read: its size alone refuses it).
  const std::span<const float> impossible(block.data(), SIZE_MAX / 2);
  // The type matters: `std::length_error`, which a `std::vector` throws for a size beyond its
  // limit, is not a `std::bad_alloc` and would fail this check.
  EXPECT_THROW(callback(impossible), std::bad_alloc);
  EXPECT_FALSE(buffer->is_poisoned());
  // Taking the lock here would hang if the failed callback still held it.
  const auto held = buffer->lock();
  EXPECT_EQ(std::vector<float>(held->data(), held->data() + held->size()), block);
}

// The layer's side of it, as the real stream does it: an exception out of the data callback
// ends the stream with an error instead of the process.
TEST(MemoryStreams, ADataCallbackThatThrowsEndsTheStreamWithAnError) {
  MemoryAudioHost host;
  host.add_device(device("Mic"));
  auto devices = host.input_devices();
  ASSERT_TRUE(devices);
  // The callbacks below capture `errors` and `blocks` by reference. Both are declared before the
  // stream and so outlive it.
  std::vector<std::string> errors;
  int blocks = 0;
  auto built = devices->front()->build_input_stream(
      {2, 48000},
      [&](std::span<const float>) {
        // The counter goes up before the throw, so a final value of 2 means the second block was
        // the last to reach the callback.
        if (++blocks == 2) throw std::bad_alloc();
      },
      [&](const std::string& text) { errors.push_back(text); });
  ASSERT_TRUE(built);
  auto stream = std::move(*built);
  ASSERT_TRUE(stream->play());
  // The host's side of the same stream: the test feeds blocks through it, while `stream` is the
  // side a recorder would own.
  auto handle = host.streams().back();
  // The results are not checked, because whether the third block is still accepted can depend on
  // how far delivery of the second has got. Either way it must not reach the callback.
  for (int i = 0; i < 3; ++i) handle->push(std::vector<float>{0.0f, 0.0f});
  handle->wait_delivered();
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(errors, std::vector<std::string>{"A backend-specific error has occurred: out of memory"});
  // An ended stream takes no more blocks, and a pause on it reports a failure instead of
  // pretending to succeed.
  EXPECT_FALSE(handle->push(std::vector<float>{0.0f, 0.0f}));
  EXPECT_FALSE(stream->pause());
}

}  // namespace
}  // namespace vorblant::recorder
