// The user's folders, the model record and the kept recordings and transcripts.
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "platform/known_folders.hpp"
#include "whisper/model.hpp"
#include "whisper/storage.hpp"
#include "whisper_test_support.hpp"

namespace vorblant::whisper {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// An empty HOME counts as no HOME at all; otherwise paths built from it would end up relative to
// the current folder.
TEST(KnownFolders, HomeComesFromHomeVariableElseThePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/some/where");
    EXPECT_EQ(platform::find_home_dir(), fs::path("/some/where"));
  }
  for (std::optional<std::string> unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv home("HOME", unset);
    const auto found = platform::find_home_dir();
    ASSERT_TRUE(found.has_value());  // the test user has an entry
    EXPECT_TRUE(found->is_absolute()) << *found;
    EXPECT_EQ(platform::home_dir(), *found);
  }
}

// HOME is fixed first so that the fallback has a known result. A relative XDG_DATA_HOME is ignored
// just like an unset one, because the answer must not depend on the current folder.
TEST(KnownFolders, RoamingDataFolderIsAbsoluteXdgDataHomeElseLocalShare) {
  ScopedEnv home("HOME", "/home/u");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/here");
    EXPECT_EQ(platform::roaming_app_data_dir(), fs::path("/data/here"));
  }
  for (std::optional<std::string> ignored : {std::optional<std::string>(), std::optional<std::string>("relative/x")}) {
    ScopedEnv data("XDG_DATA_HOME", ignored);
    EXPECT_EQ(platform::roaming_app_data_dir(), fs::path("/home/u/.local/share"));
  }
}

TEST(ModelFiles, FoldersLieInDotVorblantOfTheHomeFolderAndAreNotCreated) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  EXPECT_EQ(data_dir(), home.path() / ".vorblant");
  EXPECT_EQ(models_dir(), home.path() / ".vorblant" / "models");
  EXPECT_EQ(model_file("large-v3"), home.path() / ".vorblant" / "models" / "ggml-large-v3.bin");
  // Has to follow the three calls above, as it shows that asking for a path leaves the disk
  // untouched.
  EXPECT_FALSE(fs::exists(home.path() / ".vorblant"));
}

TEST(ModelFiles, WithoutProfileFolderTheDataFolderIsRelativeToTheCurrentFolder) {
  // Without a home folder the result is "./.vorblant", which is resolved against whatever folder
  // is current when it is used.
  EXPECT_EQ(detail::data_dir_for(std::nullopt), fs::path(".") / ".vorblant");
  EXPECT_EQ(detail::data_dir_for(fs::path("/p")), fs::path("/p/.vorblant"));
}

// Only existence decides, not content: an empty file or a folder of the right name gives a path.
// Existence is judged through links, so a link to nothing counts as nothing. Another model in the
// folder is not picked instead, and the size stays "medium" in every row.
TEST(ModelFiles, InitialStateIsMediumWithAPathOnlyWhenSomethingStandsThere) {
  enum class Put { Nothing, File, EmptyFile, Folder, OnlySmall, DanglingLink };
  struct Case {
    const char* name;
    Put put;
    bool has_path;
  } cases[] = {
      {"nothing", Put::Nothing, false},     {"model file", Put::File, true},
      {"empty file", Put::EmptyFile, true}, {"folder of that name", Put::Folder, true},
      {"only small", Put::OnlySmall, false}, {"dangling link", Put::DanglingLink, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    const fs::path models = home.path() / ".vorblant" / "models";
    // The test creates the folder itself, since asking for the model's path does not.
    fs::create_directories(models);
    const fs::path medium = models / "ggml-medium.bin";
    switch (c.put) {
      case Put::Nothing: break;
      case Put::File: test::write_file(medium, "ggml"); break;
      case Put::EmptyFile: test::write_file(medium, ""); break;
      case Put::Folder: fs::create_directory(medium); break;
      case Put::OnlySmall: test::write_file(models / "ggml-small.bin", "ggml"); break;
      // gone.bin is never created, which leaves the link without a target.
      case Put::DanglingLink: fs::create_symlink(models / "gone.bin", medium); break;
    }
    const WhisperModelState state = initial_model_state();
    EXPECT_EQ(state.size, "medium");
    EXPECT_EQ(state.path.has_value(), c.has_path);
    if (c.has_path) {
      EXPECT_EQ(*state.path, medium);
    }
  }
}

// Only the last extension goes, so "ggml-base.en.bin" keeps "base.en". The "ggml-" prefix is
// removed as often as it occurs, which turns "ggml-ggml-x" into "x", and a name without it is
// taken whole. A leading dot starts a name and not an extension. Bytes that are not UTF-8 and a
// path without a file name end at "medium".
TEST(ModelFiles, SetLoadedModelTakesTheSizeFromTheFileName) {
  struct Case {
    std::string file;
    std::string size;
  } cases[] = {
      {"/m/ggml-large-v3.bin", "large-v3"},
      {"/m/ggml-base.en.bin", "base.en"},
      {"/m/ggml-ggml-x.bin", "x"},
      {"/m/ggml-small", "small"},
      {"/m/plain.bin", "plain"},
      {"/m/.hidden", ".hidden"},
      {std::string("/m/ggml-\xff\xfe.bin"), "medium"},
      {"/", "medium"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WhisperModelState state{"medium", fs::path("/old.bin")};
    set_loaded_model(state, fs::path(c.file));
    EXPECT_EQ(state.size, c.size);
    // The path is replaced in every row, also where the file name gives no usable size.
    EXPECT_EQ(state.path, fs::path(c.file));
  }
}

// Local time is read in the zone the test sets, so the names are known to the second.
class SavingFiles : public ::testing::Test {
 protected:
  // tz_ is initialized before the body runs, so tzset picks up the new zone.
  SavingFiles() : tz_("TZ", "UTC") { ::tzset(); }
  ~SavingFiles() override { ::tzset(); }

  // std::tm counts years from 1900 and months from 0, so March 2025 goes in as 125 and 2. timegm
  // reads the fields as UTC, which matches the zone of the fixture: at(2025, 3, 7, 9, 5, 3)
  // appears in a file name as 2025-03-07_09-05-03.
  static std::chrono::system_clock::time_point at(int year, int month, int day, int h, int m, int s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return std::chrono::system_clock::from_time_t(::timegm(&t));
  }

  ScopedEnv tz_;
  TempDir dir_;
};

TEST_F(SavingFiles, RecordingIsCopiedByteForByteUnderTheTimeOfSaving) {
  const fs::path source = dir_.path() / ".tmpAbC123.wav";
  // The length is given because the literal holds a NUL after "RIFF". With the bytes 0x00 and 0xff
  // inside, a copy that treats the content as text would be noticed.
  const std::string bytes("RIFF\0\x01\x02\xff wav bytes", 18);
  test::write_file(source, bytes);
  // Neither "home" nor the folder below it exists yet, so saving has to create the whole chain.
  const fs::path data = dir_.path() / "home" / ".vorblant";

  test::WhisperLogCapture log;
  auto kept = detail::save_recording(data, source, at(2025, 3, 7, 9, 5, 3));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, data / "recordings" / "2025-03-07_09-05-03.wav");
  EXPECT_EQ(test::read_file(*kept), bytes);
  EXPECT_EQ(test::read_file(source), bytes);  // the source stays
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Recording saved: " + kept->string()});
}

// The name joins two times: 09-05-41 is when the transcript was saved, 09-05-03 is the stem of the
// recording. The test creates no file at the recording's path, so only its name matters.
TEST_F(SavingFiles, TranscriptHoldsExactlyTheTextAndIsNamedAfterSavingAndTheRecording) {
  const fs::path data = dir_.path() / ".vorblant";
  test::WhisperLogCapture log;
  auto saved = detail::save_transcript(data, "/x/recordings/2025-03-07_09-05-03.wav", "Hallo Welt.",
                                       at(2025, 3, 7, 9, 5, 41));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, data / "transcripts" / "2025-03-07_09-05-41_2025-03-07_09-05-03.txt");
  EXPECT_EQ(test::read_file(*saved), "Hallo Welt.");
  // "Hallo Welt." is 11 bytes long, which rules out an added newline or byte order mark.
  EXPECT_EQ(fs::file_size(*saved), 11u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Transcript saved: " + saved->string()});
}

// The stem loses only the last extension, so "a.b.wav" gives "a.b". The root path has no stem, and
// in the last row 0xc3 opens a two-byte UTF-8 sequence that 0x28 cannot continue; both become
// "recording".
TEST_F(SavingFiles, TranscriptNameFallsBackToRecordingWithoutAUsableStem) {
  const fs::path data = dir_.path() / ".vorblant";
  struct Case {
    std::string wav;
    // All rows save into the same folder, and an existing name is refused. The two rows that end
    // in "recording" therefore need different seconds.
    int second;
    std::string name;
  } cases[] = {
      {"/x/a.b.wav", 59, "2024-12-31_23-59-59_a.b.txt"},
      {"/x/noext", 59, "2024-12-31_23-59-59_noext.txt"},
      {"/", 58, "2024-12-31_23-59-58_recording.txt"},
      {std::string("/x/\xc3\x28.wav"), 57, "2024-12-31_23-59-57_recording.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wav);
    auto saved = detail::save_transcript(data, c.wav, "t", at(2024, 12, 31, 23, 59, c.second));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->filename(), c.name);
  }
}

TEST_F(SavingFiles, ARecordingOfTheSameSecondIsNotOverwritten) {
  const fs::path data = dir_.path() / ".vorblant";
  const fs::path first = dir_.path() / "first.wav";
  const fs::path second = dir_.path() / "second.wav";
  test::write_file(first, "first");
  test::write_file(second, "second");
  // File names resolve to one second, so using the same time twice forces the collision.
  const auto when = at(2025, 3, 7, 9, 5, 3);
  auto kept = detail::save_recording(data, first, when);
  ASSERT_TRUE(kept);
  auto again = detail::save_recording(data, second, when);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File exists");
  EXPECT_EQ(test::read_file(*kept), "first");

  // Nor is a transcript: the second stays unsaved (its recording with it), the first is kept.
  auto transcript = detail::save_transcript(data, *kept, "erster", when);
  ASSERT_TRUE(transcript) << transcript.error();
  // Same second and same recording stem, hence the same name; the new text must neither replace
  // nor extend the old one.
  auto overwritten = detail::save_transcript(data, *kept, "zweiter", when);
  ASSERT_FALSE(overwritten);
  EXPECT_EQ(overwritten.error(), "File exists");
  EXPECT_EQ(test::read_file(*transcript), "erster");
}

// A copy or transcript cut off by a full disk (here: a limit on file sizes) leaves nothing
// behind: neither an empty nor a half-written file under a name that looks complete.
TEST_F(SavingFiles, AFailureHalfWayLeavesNoFileBehind) {
  const fs::path data = dir_.path() / ".vorblant";
  const fs::path source = dir_.path() / "long.wav";
  // Written before the limit applies, because at 200000 bytes it is itself twice the size allowed
  // below.
  test::write_file(source, std::string(200000, 'x'));
  // Declared outside the block so that the limit is lifted before the results are checked; the
  // empty errors are only placeholders until then.
  Result<fs::path> kept = err("");
  Result<fs::path> saved = err("");
  {
    test::FileSizeLimit limit(100000);
    kept = detail::save_recording(data, source, at(2025, 3, 7, 9, 5, 3));
    // 150000 bytes of text against a limit of 100000, so the write begins and fails on the way.
    saved = detail::save_transcript(data, source, std::string(150000, 'w'), at(2025, 3, 7, 9, 5, 4));
  }
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "File too large");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File too large");
  // is_empty throws if the path does not exist, so this also requires that the folder itself stays
  // after the failure.
  EXPECT_TRUE(fs::is_empty(data / "recordings"));
  EXPECT_TRUE(fs::is_empty(data / "transcripts"));
}

// Both are readable by the user alone: a transcript of a private meeting is as private as its
// recording.
TEST_F(SavingFiles, RecordingsAndTranscriptsAreReadableByTheUserAlone) {
  const fs::path data = dir_.path() / ".vorblant";
  const fs::path source = dir_.path() / "in.wav";
  test::write_file(source, "RIFF");
  // The source is made readable by group and others on purpose: a copy that took over its mode
  // would fail the check below, which expects read and write for the owner and nothing else.
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  auto kept = detail::save_recording(data, source, at(2025, 3, 7, 9, 5, 3));
  auto saved = detail::save_transcript(data, source, "Vertraulich.", at(2025, 3, 7, 9, 5, 4));
  ASSERT_TRUE(kept && saved);
  for (const fs::path& file : {*kept, *saved}) {
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
}

TEST_F(SavingFiles, FailuresAnswerTheSystemsTextAndLogNothing) {
  const fs::path blocker = dir_.path() / "blocker";
  test::write_file(blocker, "a file where the data folder should be");
  test::WhisperLogCapture log;
  // x.wav does not exist either, so the expected text shows that the data folder is dealt with
  // before the source is opened. A regular file in the middle of a path gives "Not a directory".
  auto kept = detail::save_recording(blocker / ".vorblant", dir_.path() / "x.wav", at(2025, 1, 1, 0, 0, 0));
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "Not a directory");
  auto missing = detail::save_recording(dir_.path() / ".vorblant", dir_.path() / "missing.wav", at(2025, 1, 1, 0, 0, 0));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto saved = detail::save_transcript(blocker / ".vorblant", "/x/a.wav", "t", at(2025, 1, 1, 0, 0, 0));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory");
  // Covers all three failures: a line saying that something was saved may appear only after
  // success.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SavingFiles, WithoutHomeFolderBothFoldersAreCreatedBelowTheCurrentFolder) {
  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process. It is set back before the first ASSERT, since
  // a failing ASSERT leaves the test at once and later tests would run in a folder that is being
  // removed.
  fs::current_path(dir_.path());
  const fs::path data = detail::data_dir_for(std::nullopt);
  test::write_file("rec.wav", "RIFF");
  auto kept = detail::save_recording(data, "rec.wav", at(2025, 3, 7, 9, 5, 3));
  auto saved = detail::save_transcript(data, "rec.wav", "Hallo", at(2025, 3, 7, 9, 5, 4));
  fs::current_path(previous);
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_TRUE(saved) << saved.error();
  // Read through the absolute path, because the returned paths are relative and the current folder
  // has changed back by now.
  EXPECT_EQ(test::read_file(dir_.path() / ".vorblant" / "recordings" / "2025-03-07_09-05-03.wav"), "RIFF");
  EXPECT_EQ(test::read_file(dir_.path() / ".vorblant" / "transcripts" / "2025-03-07_09-05-04_rec.txt"), "Hallo");
}

TEST_F(SavingFiles, PublicOperationsUseTheHomeFolderAndTheClock) {
  // The public functions take neither folder nor time, so HOME steers them into the temporary
  // directory and the clock is bracketed instead.
  ScopedEnv home("HOME", dir_.path().string());
  const fs::path source = dir_.path() / "in.wav";
  test::write_file(source, "RIFF");
  const auto before = std::chrono::system_clock::now();
  auto kept = save_recording(source);
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->parent_path(), dir_.path() / ".vorblant" / "recordings");
  // Saving took place within [before, after]: its name is the stamp of one of those seconds.
  auto stamp = [](std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    char buffer[32];
    std::tm local{};
    ::localtime_r(&s, &local);
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
    return std::string(buffer);
  };
  const std::string name = kept->stem().string();
  // If the second turns during the save, say from 09:05:03.9 to 09:05:04.1, either stamp is right.
  EXPECT_TRUE(name == stamp(before) || name == stamp(after)) << name;
  auto saved = save_transcript(*kept, "x");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->parent_path(), dir_.path() / ".vorblant" / "transcripts");
  // Only the end of the name is compared, because the transcript begins with its own time of
  // saving, which the test does not bracket.
  EXPECT_TRUE(saved->filename().string().ends_with("_" + name + ".txt")) << *saved;
}

}  // namespace
}  // namespace vorblant::whisper
