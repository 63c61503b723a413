// A recording's whole road through the commands, on the in-memory audio host and the
// random-weight test model (which says "Hallo Welt." to any audio of 100 ms or more).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "commands_support.hpp"
#include "log_capture.hpp"
#include "platform/logging.hpp"
#include "platform/wav_writer.hpp"

namespace vorblant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kTestModel = fs::path(VB_BINARY_DIR) / "test-models" / "ggml-test.bin";

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A 440 Hz tone, interleaved over the channels.
std::vector<float> tone(size_t frames, uint16_t channels, uint32_t rate) {
  std::vector<float> samples;
  samples.reserve(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    float value = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / static_cast<float>(rate));
    for (uint16_t c = 0; c < channels; ++c) samples.push_back(value);
  }
  return samples;
}

void write_tone_wav(const fs::path& path, double seconds) {
  auto writer = platform::WavWriter::create(path, {1, 16000, 16, platform::SampleFormat::Int});
  ASSERT_TRUE(writer.ok()) << writer.error();
  for (float x : tone(static_cast<size_t>(seconds * 16000), 1, 16000)) {
    ASSERT_TRUE(writer->write_sample(static_cast<int16_t>(x * 32767)).ok());
  }
  ASSERT_TRUE(writer->finalize().ok());
}

class RecordingRoad : public testing::CommandsTest {
 protected:
  RecordingRoad() {
    *state->whisper_model.lock() = whisper::WhisperModelState{"test", kTestModel};
  }

  void SetUp() override { ASSERT_TRUE(fs::exists(kTestModel)) << "make-test-model writes it first"; }

  // Captures seconds of tone on every running stream of the recording.
  void capture(double seconds) {
    for (const auto& stream : host.streams()) {
      if (!stream->alive()) continue;
      auto config = stream->config();
      stream->push(tone(static_cast<size_t>(seconds * config.sample_rate), config.channels, config.sample_rate));
      stream->wait_delivered();
    }
  }

  std::vector<fs::path> temp_wavs() {
    std::vector<fs::path> wavs;
    for (const fs::path& p : files_in(home.tmp())) {
      if (p.extension() == ".wav") wavs.push_back(p);
    }
    return wavs;
  }

  std::vector<std::pair<std::string, json>> events() { return app->events(); }

  // A file where the folder belongs: nothing can be written into it, as on a full disk.
  void block(const fs::path& folder) {
    fs::create_directories(folder.parent_path());
    std::ofstream(folder) << "a file where the folder belongs";
  }

  // A second of recording, stopped; the answer, whose text must be the one accepted.
  json record_accepted() {
    EXPECT_TRUE(call("start_recording").ok());
    capture(1.0);
    auto result = call("stop_recording");
    EXPECT_TRUE(result.ok()) << result.error();
    if (!result.ok()) return json::object();
    EXPECT_EQ((*result)["text"], "Hallo Welt.");
    EXPECT_EQ((*result)["hallucination"], false);
    return *result;
  }
};

TEST_F(RecordingRoad, StartPauseResumeStopEndsInASavedTranscript) {
  host.add_device(testing::device_named("BlackHole 2ch"));
  ASSERT_TRUE(call("set_system_audio_device", {{"deviceName", "BlackHole 2ch"}}).ok());

  ASSERT_EQ(*call("start_recording"), json(nullptr));
  capture(0.6);
  ASSERT_EQ(*call("pause_recording"), json(nullptr));
  EXPECT_FALSE(host.streams()[0]->push(tone(4800, 2, 48000))) << "a paused microphone captures nothing";
  ASSERT_EQ(*call("resume_recording"), json(nullptr));
  capture(0.6);

  auto result = call("stop_recording");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["text"], "Hallo Welt.");
  EXPECT_EQ((*result)["hallucination"], false);
  EXPECT_EQ((*result)["dual_stream"], true);
  fs::path kept = (*result)["wav_path"].get<std::string>();
  EXPECT_EQ(kept.parent_path(), home.recordings());
  EXPECT_EQ(kept.extension(), ".wav");
  EXPECT_EQ(result->size(), 4u);

  // The accepted text is kept as a transcript; no audio stays behind.
  auto transcripts = files_in(home.transcripts());
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(read_bytes(transcripts[0]), "Hallo Welt.");
  EXPECT_EQ(transcripts[0].filename().string().substr(20), kept.stem().string() + ".txt");
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(files_in(home.recordings()).empty());
  EXPECT_TRUE(temp_wavs().empty());

  EXPECT_EQ(events(), (std::vector<std::pair<std::string, json>>{{"transcribe-status", "Transkribiere…"},
                                                                 {"transcript-saved", transcripts[0].string()}}));
  EXPECT_EQ(*call("get_recording_state"), (json{{"recording", false}, {"paused", false}}));
  EXPECT_EQ(host.live_streams(), 0u);
}

TEST_F(RecordingRoad, KeepsAHallucinationForRetranscription) {
  ASSERT_TRUE(call("start_recording").ok());
  capture(0.05);  // too short to hold a word: the engine finds no text
  auto result = call("stop_recording");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (json{{"text", ""}, {"hallucination", true}, {"dual_stream", false}, {"wav_path", (*result)["wav_path"]}}));
  const std::string kept = (*result)["wav_path"];
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(fs::path(kept).parent_path(), home.recordings());
  EXPECT_TRUE(temp_wavs().empty()) << "the temporary WAV goes after a successful transcription";
  EXPECT_FALSE(fs::exists(home.transcripts()));
  EXPECT_EQ(events().size(), 1u);

  // Still no text: the file stays and can be tried again.
  auto again = call("retranscribe_recording", {{"wavPath", kept}});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, (json{{"text", ""}, {"wav_path", kept}, {"hallucination", true}}));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(events().back(), (std::pair<std::string, json>{"transcribe-status", "Transkribiere erneut…"}));

  // With words in it, the text is accepted, saved, and the recording goes.
  write_tone_wav(kept, 1.0);
  auto accepted = call("retranscribe_recording", {{"wavPath", kept}});
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_EQ(*accepted, (json{{"text", "Hallo Welt."}, {"wav_path", kept}, {"hallucination", false}}));
  EXPECT_FALSE(fs::exists(kept));
  auto transcripts = files_in(home.transcripts());
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(read_bytes(transcripts[0]), "Hallo Welt.");
  EXPECT_EQ(events().back(), (std::pair<std::string, json>{"transcript-saved", transcripts[0].string()}));

  EXPECT_EQ(failure("retranscribe_recording", {{"wavPath", kept}}), "Aufnahme nicht mehr gefunden: " + kept);
}

TEST_F(RecordingRoad, RetranscribesOnlyFilesDirectlyInTheRecordingsFolder) {
  fs::path outside = home.tmp() / "fremd.wav";
  write_tone_wav(outside, 1.0);
  EXPECT_EQ(failure("retranscribe_recording", {{"wavPath", outside.string()}}),
            "Aufnahme nicht mehr gefunden: " + outside.string()) << "no recordings folder yet";

  fs::create_directories(home.recordings() / "sub");
  fs::path nested = home.recordings() / "sub" / "x.wav";
  fs::path missing = home.recordings() / "weg.wav";
  fs::path linked = home.recordings() / "link.wav";
  write_tone_wav(nested, 1.0);
  fs::create_symlink(outside, linked);
  for (const std::string& path : {outside.string(), nested.string(), missing.string(), linked.string(),
                                  (home.recordings() / ".." / "tmp" / "fremd.wav").string(), std::string("fremd.wav"),
                                  std::string("")}) {
    EXPECT_EQ(failure("retranscribe_recording", {{"wavPath", path}}), "Aufnahme nicht mehr gefunden: " + path);
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(nested));
  EXPECT_TRUE(events().empty()) << "nothing was transcribed";

  // A roundabout way into the folder is still the folder.
  fs::path inside = home.recordings() / "2026-01-01_10-00-00.wav";
  write_tone_wav(inside, 1.0);
  std::string roundabout = (home.recordings() / "sub" / ".." / inside.filename()).string();
  auto answer = call("retranscribe_recording", {{"wavPath", roundabout}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["wav_path"], roundabout);
  EXPECT_FALSE(fs::exists(inside));
}

TEST_F(RecordingRoad, KeepsTheRecordingWhenTheTranscriptCantBeWritten) {
  block(home.transcripts());
  const json result = record_accepted();
  EXPECT_TRUE(fs::exists(result["wav_path"].get<std::string>())) << "the only copy of what was said";
  EXPECT_EQ(events().size(), 1u) << "no transcript-saved";
  EXPECT_TRUE(temp_wavs().empty());
}

// With no copy in the recordings folder, the temporary WAV is the only one: it stays, and the
// answer names it.
TEST_F(RecordingRoad, KeepsAndNamesTheTemporaryWavWhenNoCopyCouldBeKept) {
  block(home.recordings());

  ASSERT_TRUE(call("start_recording").ok());
  capture(0.05);
  auto result = call("stop_recording");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["hallucination"], true);
  std::string wav_path = (*result)["wav_path"];
  EXPECT_EQ(fs::path(wav_path).parent_path(), home.tmp());
  EXPECT_TRUE(fs::exists(wav_path));
  EXPECT_EQ(temp_wavs(), std::vector<fs::path>{wav_path});
  // The answer's own path may be transcribed again; no other file of the temporary folder.
  auto again = call("retranscribe_recording", {{"wavPath", wav_path}});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, (json{{"text", ""}, {"wav_path", wav_path}, {"hallucination", true}}));
  const fs::path other = home.tmp() / ".tmpAbCdEf.wav";
  write_tone_wav(other, 1.0);
  EXPECT_EQ(failure("retranscribe_recording", {{"wavPath", other.string()}}),
            "Aufnahme nicht mehr gefunden: " + other.string());
  EXPECT_TRUE(fs::exists(other));

  // With words in it, the text is accepted, and the temporary WAV goes like a kept one.
  write_tone_wav(wav_path, 1.0);
  auto accepted = call("retranscribe_recording", {{"wavPath", wav_path}});
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_EQ((*accepted)["hallucination"], false);
  EXPECT_FALSE(fs::exists(wav_path));
  EXPECT_EQ(failure("retranscribe_recording", {{"wavPath", wav_path}}), "Aufnahme nicht mehr gefunden: " + wav_path);
  write_tone_wav(wav_path, 1.0);
  EXPECT_EQ(failure("retranscribe_recording", {{"wavPath", wav_path}}), "Aufnahme nicht mehr gefunden: " + wav_path)
      << "a new file at the name once answered is not the recording";
}

// A home folder that takes neither the copy nor the transcript (as a full disk does): the
// text is still answered, and the temporary WAV, the only copy of what was said, stays where
// the answer and the log say it is.
TEST_F(RecordingRoad, AHomeFolderWithoutRoomKeepsTheTemporaryWavAndSaysWhereItIs) {
  block(home.recordings());
  block(home.transcripts());
  test::LogCapture log(log::lib(), "%l|%v", spdlog::level::warn);
  const std::string wav_path = record_accepted()["wav_path"];
  EXPECT_EQ(temp_wavs(), std::vector<fs::path>{wav_path});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "warning|Aufnahme nicht in den Aufnahmeordner kopiert (Not a directory); sie bleibt "
                             "erhalten: " + wav_path,
                             "warning|Transkript nicht gespeichert (Not a directory); die Aufnahme bleibt erhalten: " +
                                 wav_path}));
  EXPECT_EQ(event_names(), std::vector<std::string>{"transcribe-status"});
}

// A temporary folder that can't take the WAV: the recording goes straight into the recordings
// folder and its road goes on from there. Only when that fails too is it lost, and the answer
// says so.
TEST_F(RecordingRoad, ATemporaryFolderWithoutRoomSendsTheRecordingToTheRecordingsFolder) {
  ASSERT_TRUE(call("start_recording").ok());
  capture(1.0);
  fs::remove_all(home.tmp());
  auto result = call("stop_recording");
  ASSERT_TRUE(result.ok()) << result.error();
  const fs::path kept = (*result)["wav_path"].get<std::string>();
  EXPECT_EQ(kept.parent_path(), home.recordings());
  auto transcripts = files_in(home.transcripts());
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_TRUE(transcripts[0].filename().string().ends_with("_" + kept.stem().string() + ".txt"));
  EXPECT_FALSE(fs::exists(kept)) << "the text was accepted and saved";

  fs::create_directory(home.tmp());
  fs::remove_all(home.recordings());
  block(home.recordings());
  ASSERT_TRUE(call("start_recording").ok());
  capture(1.0);
  fs::remove_all(home.tmp());
  EXPECT_EQ(failure("stop_recording"), "Aufnahme nicht gespeichert: No such file or directory; Not a directory");
  EXPECT_EQ(*call("get_recording_state"), (json{{"recording", false}, {"paused", false}}));
}

// The copy in the recordings folder is kept; the temporary WAV, a duplicate, goes.
TEST_F(RecordingRoad, AFailedTranscriptionKeepsTheCopyAlone) {
  fs::path broken = home.tmp() / "ggml-broken.bin";
  std::ofstream(broken) << "not a model";
  state->whisper_model.lock()->path = broken;

  ASSERT_TRUE(call("start_recording").ok());
  capture(0.5);
  auto result = call("stop_recording");
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(temp_wavs().size(), 0u);
  ASSERT_EQ(files_in(home.recordings()).size(), 1u);
  EXPECT_GE(fs::file_size(files_in(home.recordings())[0]), 44u + 2 * 2 * 24000) << "the whole half second";
  EXPECT_EQ(event_names(), std::vector<std::string>{"transcribe-status"});
  EXPECT_EQ(*call("get_recording_state"), (json{{"recording", false}, {"paused", false}}));
}

}  // namespace
}  // namespace vorblant
