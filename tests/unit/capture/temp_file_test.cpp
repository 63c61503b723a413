#include "platform/temp_file.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "capture_support.hpp"

namespace vorblant::platform {
namespace {

TEST(TempFile, NewEmptyFileWithSixRandomLettersOrDigits) {
  test::TempDir dir;
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    auto path = create_temp_file(dir.path());
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->parent_path(), dir.path());
    const std::string name = path->filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.tmp[A-Za-z0-9]{6})"))) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
    EXPECT_EQ(std::filesystem::file_size(*path), 0u);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 50u);
}

TEST(TempFile, UsesTheSystemsTemporaryFolder) {
  test::TempDir dir;
  test::TmpDirOverride tmp(dir.path());
  auto path = create_temp_file();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->parent_path(), dir.path());
}

TEST(TempFile, FailuresGiveTheSystemsMessage) {
  test::TempDir dir;
  auto missing = create_temp_file(dir.path() / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  test::TmpDirOverride tmp(dir.path() / "gone");
  auto unusable = create_temp_file();
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error(), "No such file or directory");
}

}  // namespace
}  // namespace vorblant::platform
