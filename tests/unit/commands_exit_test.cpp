// The end of the program while a recording runs: its WAV is kept where a stop keeps it,
// nothing is transcribed, and one log line names the file.
#include <gtest/gtest.h>

#include <fstream>

#include "commands_support.hpp"
#include "lib/exit_recording.hpp"
#include "log_capture.hpp"
#include "platform/logging.hpp"
#include "platform/wav_reader.hpp"

namespace vorblant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The folder may be missing, as after a case has removed it: that gives an empty list, where the
// iterator would throw. The iterator promises no order, so a whole-list comparison is only sound
// for one file or none.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  if (!fs::is_directory(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

// A WAV that doesn't open is reported as a non-fatal failure and read as no samples, so the
// caller's comparison fails too and the test runs on.
std::vector<int16_t> samples_of(const fs::path& wav) {
  auto reader = platform::WavReader::open(wav);
  EXPECT_TRUE(reader) << wav << ": " << (reader ? "" : reader.error());
  std::vector<int16_t> samples;
  if (!reader) return samples;
  while (reader->samples_tried() < reader->len()) samples.push_back(*reader->read_i16());
  return samples;
}

class ExitRecording : public testing::CommandsTest {};

TEST_F(ExitRecording, KeepsARunningOrPausedRecordingInTheRecordingsFolder) {
  enum class Place { Recordings, Temporary };
  struct Row {
    const char* label;
    bool pause;
    // A plain function pointer, so the lambdas can't capture anything and get the home as their
    // argument. It is called once the recording runs, so the start itself still finds its folders
    // whole.
    void (*break_folders)(const testing::PrivateHome&);
    Place kept;
  } table[] = {
      {"recording", false, [](const testing::PrivateHome&) {}, Place::Recordings},
      {"paused", true, [](const testing::PrivateHome&) {}, Place::Recordings},
      // The fallbacks of a stop: one free place is enough.
      {"no temporary folder", false, [](const testing::PrivateHome& h) { fs::remove_all(h.tmp()); },
       Place::Recordings},
      {"no recordings folder",
       false,
       [](const testing::PrivateHome& h) {
         // The parent has to be there first, since an ofstream doesn't create folders and would
         // fail silently. A regular file under the folder's name then keeps the folder from being
         // created.
         fs::create_directories(h.recordings().parent_path());
         std::ofstream(h.recordings()) << "a file where the folder belongs";
       },
       Place::Temporary},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.label);
    // The row before may have left a file or nothing at this path; remove_all copes with both. The
    // temporary folder was deleted at the end of that row and has to be made again.
    fs::remove_all(home.recordings());
    fs::create_directories(home.tmp());
    ASSERT_TRUE(call("start_recording").ok());
    // The host keeps the streams of earlier rows in its list, so this row's microphone is the last
    // one.
    auto mic = host.streams().back();
    ASSERT_TRUE(mic->push(std::vector<float>{0.25f, -0.25f, 0.5f, -0.5f}));
    // Without this wait the recording could be ended before the four samples have reached it, and
    // the comparison below would depend on timing.
    mic->wait_delivered();
    if (row.pause) ASSERT_TRUE(call("pause_recording").ok());
    row.break_folders(home);

    // Capturing begins after the start and the pause, so their log lines don't enter the count
    // below.
    test::LogCapture log(log::lib(), "%l|%v");
    auto kept = keep_recording_at_exit(*state);
    ASSERT_TRUE(kept) << kept.error();
    // There are two layers: the outer result tells whether saving failed, the inner value is empty
    // when no recording was running. Only after both checks may the path be taken out.
    ASSERT_TRUE(*kept);
    const fs::path file = **kept;
    EXPECT_EQ(file.parent_path(), row.kept == Place::Recordings ? home.recordings() : home.tmp());
    // Samples are scaled by 32767 and cut towards zero: 0.25 gives 8191.75 and so 8191, -0.5 gives
    // -16383.5 and so -16383. Rounding would give 8192 and -16384.
    EXPECT_EQ(samples_of(file), (std::vector<int16_t>{8191, -8191, 16383, -16383}));
    EXPECT_EQ(files_in(file.parent_path()), std::vector<fs::path>{file});
    if (row.kept == Place::Recordings) {
      EXPECT_TRUE(files_in(home.tmp()).empty()) << "the temporary WAV stayed beside the kept one";
    }
    // Where no copy could be made, the stop's own warning comes first.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), row.kept == Place::Recordings ? 1u : 2u);
    EXPECT_EQ(lines.back(), "info|Laufende Aufnahme beim Beenden gespeichert: " + file.string());
    EXPECT_TRUE(app->events().empty()) << "nothing is transcribed at the end";
    EXPECT_FALSE(fs::exists(home.transcripts()));
    EXPECT_EQ(host.live_streams(), 0u);
    EXPECT_EQ(*call("get_recording_state"), (json{{"recording", false}, {"paused", false}}));
    fs::remove_all(home.recordings());
    fs::remove_all(home.tmp());
  }
}

TEST_F(ExitRecording, WithoutARecordingNothingIsWritten) {
  ASSERT_TRUE(call("start_recording").ok());
  // The failed stop still ends the recording. Its files are deleted next, so whatever is found
  // later could only come from the exit.
  ASSERT_FALSE(call("stop_recording").ok());  // no model: the stop keeps its WAV files
  fs::remove_all(home.recordings());
  fs::remove_all(home.tmp());
  fs::create_directories(home.tmp());

  // Debug level is captured as well, so even a quiet line would break the test.
  test::LogCapture log(log::lib(), "%l|%v", spdlog::level::debug);
  auto kept = keep_recording_at_exit(*state);
  ASSERT_TRUE(kept) << kept.error();
  // Having nothing to save counts as success with an empty value, not as an error.
  EXPECT_FALSE(*kept);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(fs::exists(home.recordings()));
  EXPECT_TRUE(files_in(home.tmp()).empty());
}

// Neither place can take the WAV here: the temporary folder is gone and a file sits where the
// recordings folder belongs.
TEST_F(ExitRecording, ARecordingThatCantBeSavedIsLoggedAndEnded) {
  ASSERT_TRUE(call("start_recording").ok());
  fs::remove_all(home.tmp());
  fs::create_directories(home.recordings().parent_path());
  std::ofstream(home.recordings()) << "a file where the folder belongs";

  test::LogCapture log(log::lib(), "%l|%v");
  auto kept = keep_recording_at_exit(*state);
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().starts_with("Aufnahme nicht gespeichert: ")) << kept.error();
  // The whole list is compared, so this must be the single line, and it must carry the same text
  // that the caller gets.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"error|Laufende Aufnahme beim Beenden nicht gespeichert: " +
                                                   kept.error()});
  EXPECT_EQ(host.live_streams(), 0u);
  EXPECT_EQ(*call("get_recording_state"), (json{{"recording", false}, {"paused", false}}));
}

}  // namespace
}  // namespace vorblant
