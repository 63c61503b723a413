/*
 * Checks temporary files against the real file system, in scratch folders made for each test.
 * Creating one yields a path together with an open descriptor, and still_names compares the two to
 * tell whether the name still leads to the open file. The folder is either passed in or taken from
 * the temporary folder setting, which the tests override.
 */
#include "platform/temp_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

#include "capture_support.hpp"

namespace vorblant::platform {
namespace {

namespace fs = std::filesystem;

TEST(TempFile, NewEmptyPrivateFileWithSixRandomLettersOrDigitsKeptOpen) {
  test::TempDir dir;
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    // Odd passes ask for a suffix and even ones for none, so both name patterns are checked.
    auto file = create_temp_file_in(dir.path(), i % 2 ? ".wav" : "");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->path.parent_path(), dir.path());
    const std::string name = file->path.filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(i % 2 ? R"(\.tmp[A-Za-z0-9]{6}\.wav)" : R"(\.tmp[A-Za-z0-9]{6})")))
        << name;
    EXPECT_TRUE(fs::is_regular_file(file->path));
    EXPECT_EQ(fs::file_size(file->path), 0u);
    EXPECT_EQ(fs::status(file->path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // What goes through the descriptor lands in the named file.
    ASSERT_EQ(::write(file->fd.get(), "RIFF", 4), 4);
    EXPECT_EQ(fs::file_size(file->path), 4u);
    EXPECT_TRUE(still_names(file->path, file->fd.get()));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 50u);
}

// Held open, the file tells when its name no longer leads to it: a file put in its place
// after it was removed is someone else's.
TEST(TempFile, TheOpenFileKnowsWhenItsNameLeadsElsewhere) {
  test::TempDir dir;
  auto file = create_temp_file_in(dir.path());
  ASSERT_TRUE(file) << file.error();
  fs::remove(file->path);
  auto gone = still_names(file->path, file->fd.get());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No such file or directory");
  // The removed file lives on while its descriptor is open, so the new file at the same path is a
  // different one even though the name matches.
  std::ofstream(file->path) << "planted";
  auto replaced = still_names(file->path, file->fd.get());
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "File exists");
  fs::remove(file->path);
  // The link's target doesn't exist, and only the refusal is checked here, not its message.
  fs::create_symlink(dir.path() / "elsewhere", file->path);
  EXPECT_FALSE(still_names(file->path, file->fd.get()));
}

TEST(TempFile, UsesTheSystemsTemporaryFolder) {
  test::TempDir dir;
  test::TmpDirOverride tmp(dir.path());
  auto file = create_temp_file(".wav");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->path.parent_path(), dir.path());
  EXPECT_EQ(file->path.extension(), ".wav");
}

TEST(TempFile, FailuresGiveTheSystemsMessage) {
  test::TempDir dir;
  auto missing = create_temp_file_in(dir.path() / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  // An unusable temporary folder is reported as an error; the file must not end up in some other
  // folder.
  test::TmpDirOverride tmp(dir.path() / "gone");
  auto unusable = create_temp_file();
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error(), "No such file or directory");
}

}  // namespace
}  // namespace vorblant::platform
