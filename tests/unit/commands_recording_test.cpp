/*
 * Drives the recording commands against an in-memory audio host and checks the state they leave
 * behind. A recording's state lives in three places, the two flags, the recorder slot and the
 * microphone stream, and the tests ask for all of them to agree after success and failure alike.
 * No model is loaded here, so a stop that works still answers with an error, and the recording is
 * over all the same. The remaining tests cover the device choice, a missing recorder, a WAV that
 * can't be written and a recording without samples.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands_support.hpp"
#include "recorder/recorder.hpp"

namespace vorblant {
namespace {

using nlohmann::json;

enum class Phase { Idle, Recording, Paused };
// Faults are set on the audio host, not in the recorder. PlayFails serves both start and resume,
// since both set the stream playing.
enum class Fault { None, NoMicrophone, PlayFails, PauseFails };

const char* phase_name(Phase p) {
  switch (p) {
    case Phase::Idle: return "idle";
    case Phase::Recording: return "recording";
    case Phase::Paused: return "paused";
  }
  return "?";
}

constexpr const char* kNoModel = "Kein Whisper-Modell geladen. Bitte erst herunterladen.";

class RecordingControl : public testing::CommandsTest {
 protected:
  // Expects an idle state and a host without faults. A failed ASSERT leaves only this helper, not
  // the test that called it.
  void enter(Phase phase) {
    if (phase == Phase::Idle) return;
    ASSERT_TRUE(call("start_recording").ok());
    if (phase == Phase::Paused) {
      ASSERT_TRUE(call("pause_recording").ok());
    }
  }

  void inject(Fault fault) {
    // The description is built afresh on each call, so injecting None also clears earlier play and
    // pause errors. A default device that was taken away doesn't come back this way; the caller
    // has to set it again.
    platform::MemoryDeviceSpec spec = testing::device_named("Mikrofon");
    if (fault == Fault::NoMicrophone) host.set_default_device(std::nullopt);
    if (fault == Fault::PlayFails) spec.play_error = "Wiedergabe verweigert";
    if (fault == Fault::PauseFails) spec.pause_error = "Pause verweigert";
    // The change also reaches a stream that is already open, which is what lets a pause or a
    // resume fail in the middle of a recording.
    host.update_device(mic, spec);
  }

  // The flags, the recorder slot and the microphone stream agree with the phase.
  void expect_in(Phase phase, const std::string& context) {
    bool recording = phase != Phase::Idle;
    bool paused = phase == Phase::Paused;
    EXPECT_EQ(*call("get_recording_state"), (json{{"recording", recording}, {"paused", paused}})) << context;
    EXPECT_EQ(*state->recorder.lock() != nullptr, recording) << context;
    EXPECT_EQ(host.live_streams(), recording ? 1u : 0u) << context;
    // Without a recording there may be no stream at all, and back() on an empty list is undefined.
    // While one runs, its microphone is the last stream, because ended ones stay in the list.
    if (recording) {
      EXPECT_EQ(host.streams().back()->playing(), !paused) << context;
    }
  }
};

TEST_F(RecordingControl, MovesBetweenIdleRecordingAndPausedAsTheTableSays) {
  struct Row {
    Phase from;
    const char* command;
    Fault fault;
    Phase to;
    const char* error;  // nullptr: answers null
  };
  // A refused command leaves the phase as it was: a pause that the device rejects stays in
  // Recording, a failed resume in Paused. The stop rows are the exception, with an error and yet a
  // move to Idle, because the missing model is noticed only after the recording has ended.
  const Row table[] = {
      {Phase::Idle, "start_recording", Fault::None, Phase::Recording, nullptr},
      {Phase::Idle, "start_recording", Fault::NoMicrophone, Phase::Idle, "Kein Eingabegerät gefunden."},
      {Phase::Idle, "start_recording", Fault::PlayFails, Phase::Idle, "Wiedergabe verweigert"},
      {Phase::Idle, "pause_recording", Fault::None, Phase::Idle, "Keine laufende Aufnahme."},
      {Phase::Idle, "resume_recording", Fault::None, Phase::Idle, "Keine laufende Aufnahme."},
      {Phase::Idle, "stop_recording", Fault::None, Phase::Idle, "Keine laufende Aufnahme."},
      {Phase::Recording, "start_recording", Fault::None, Phase::Recording, "Aufnahme läuft bereits."},
      {Phase::Recording, "pause_recording", Fault::None, Phase::Paused, nullptr},
      {Phase::Recording, "pause_recording", Fault::PauseFails, Phase::Recording, "Pause verweigert"},
      {Phase::Recording, "resume_recording", Fault::None, Phase::Recording, "Aufnahme ist nicht pausiert."},
      {Phase::Recording, "stop_recording", Fault::None, Phase::Idle, kNoModel},
      {Phase::Paused, "start_recording", Fault::None, Phase::Paused, "Aufnahme läuft bereits."},
      {Phase::Paused, "pause_recording", Fault::None, Phase::Paused, "Aufnahme ist bereits pausiert."},
      {Phase::Paused, "resume_recording", Fault::None, Phase::Recording, nullptr},
      {Phase::Paused, "resume_recording", Fault::PlayFails, Phase::Paused, "Wiedergabe verweigert"},
      {Phase::Paused, "stop_recording", Fault::None, Phase::Idle, kNoModel},
  };
  for (const Row& row : table) {
    std::string context = std::string(phase_name(row.from)) + " + " + row.command;
    enter(row.from);
    // The fault comes after the starting phase is reached, so it hits the tested command alone.
    // Set earlier, PlayFails would already break the start that leads to Paused.
    inject(row.fault);
    auto answer = call(row.command);
    if (row.error) {
      ASSERT_FALSE(answer.ok()) << context;
      EXPECT_EQ(answer.error(), row.error) << context;
    } else {
      ASSERT_TRUE(answer.ok()) << context << ": " << answer.error();
      EXPECT_EQ(*answer, json(nullptr)) << context;
    }
    expect_in(row.to, context);

    // Back to a clean idle state for the next row.
    inject(Fault::None);
    host.set_default_device(mic);
    // The answer is dropped on purpose: with no model it is an error even when the stop worked.
    // The check that follows tells whether the reset succeeded.
    if (row.to != Phase::Idle) (void)call("stop_recording");
    expect_in(Phase::Idle, context + ", then stopped");
  }
}

TEST_F(RecordingControl, CopiesTheDeviceChoicesWhenARecordingBegins) {
  host.add_device(testing::device_named("USB-Mikrofon"));
  host.add_device(testing::device_named("BlackHole 2ch"));
  ASSERT_TRUE(call("set_audio_input", {{"deviceName", "USB-Mikrofon"}}).ok());
  ASSERT_TRUE(call("start_recording").ok());
  // A null name withdraws the choice. Both settings change while the recording runs, so they may
  // show only in the next one.
  ASSERT_TRUE(call("set_audio_input", {{"deviceName", nullptr}}).ok());
  ASSERT_TRUE(call("set_system_audio_device", {{"deviceName", "BlackHole 2ch"}}).ok());
  EXPECT_FALSE((*state->recorder.lock())->dual()) << "a running recording keeps its devices";
  EXPECT_EQ(host.streams().size(), 1u);
  EXPECT_EQ(host.streams()[0]->device_name(), "USB-Mikrofon");
  (void)call("stop_recording");

  ASSERT_TRUE(call("start_recording").ok());
  auto streams = host.streams();
  // One stream is left from the first recording and two belong to the second, so the new ones have
  // the indices 1 and 2.
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[1]->device_name(), "Mikrofon") << "no choice: the default input device";
  EXPECT_EQ(streams[2]->device_name(), "BlackHole 2ch");
  EXPECT_TRUE((*state->recorder.lock())->dual());
}

TEST_F(RecordingControl, StopWithoutARecorderChangesNothing) {
  *state->is_recording.lock() = true;
  // The flag is looked at before the recorder slot: with the flag unset the answer would be the
  // one for no running recording. The flag set by hand stays set after this error.
  EXPECT_EQ(failure("stop_recording"), "Recorder nicht initialisiert.");
  EXPECT_EQ(*call("get_recording_state"), (json{{"recording", true}, {"paused", false}}));
  // Pausing without a recorder still sets the flag.
  EXPECT_TRUE(call("pause_recording").ok());
  EXPECT_EQ(*call("get_recording_state"), (json{{"recording", true}, {"paused", true}}));
}

TEST_F(RecordingControl, AFailedStopStillEndsTheRecording) {
  ASSERT_TRUE(call("start_recording").ok());
  // The WAV file can't be written now: neither in the temporary folder nor in the recordings
  // folder.
  std::filesystem::remove_all(home.tmp());
  std::filesystem::create_directories(home.recordings().parent_path());
  std::ofstream(home.recordings()) << "a file where the folder belongs";
  auto stopped = call("stop_recording");
  ASSERT_FALSE(stopped.ok());
  EXPECT_FALSE(stopped.error().empty());
  // The stop with an empty recording below does send a status event, so an empty list here means
  // this stop gave up before that point.
  EXPECT_TRUE(app->events().empty()) << "no transcription began";
  EXPECT_EQ(*call("get_recording_state"), (json{{"recording", false}, {"paused", false}}));
  EXPECT_EQ(host.live_streams(), 0u);

  std::filesystem::create_directory(home.tmp());
  // The recordings path is still blocked by the file; having the temporary folder back is enough
  // for a new start.
  EXPECT_TRUE(call("start_recording").ok());
}

// Nothing was captured, so nothing is kept: neither a header-only WAV in the temporary folder
// nor a copy in the recordings folder.
TEST_F(RecordingControl, AnEmptyStopWithoutAModelLeavesNoFileAndEndsTheRecording) {
  ASSERT_TRUE(call("start_recording").ok());
  // No samples are pushed before or after the pause, so the recording stays empty.
  ASSERT_TRUE(call("pause_recording").ok());
  EXPECT_EQ(failure("stop_recording"), kNoModel);
  // The status goes out before the missing model is noticed, and no other event follows it.
  EXPECT_EQ(event_names(), std::vector<std::string>{"transcribe-status"});
  EXPECT_EQ(app->events()[0].second, "Transkribiere…");
  EXPECT_EQ(*call("get_recording_state"), (json{{"recording", false}, {"paused", false}}));

  // The iterator throws if the folder is missing, so this also requires that the temporary folder
  // itself is still there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.tmp()), {}), 0);
  // Two outcomes are fine: the recordings folder was never created, or it exists and is empty.
  EXPECT_FALSE(std::filesystem::exists(home.recordings()) &&
               std::distance(std::filesystem::directory_iterator(home.recordings()), {}) > 0);
  EXPECT_FALSE(std::filesystem::exists(home.transcripts()));

  EXPECT_TRUE(call("start_recording").ok()) << "a new recording can begin at once";
}

}  // namespace
}  // namespace vorblant
