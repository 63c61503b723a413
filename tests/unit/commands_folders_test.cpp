// A recording's road through the real commands under the home and temporary folders that
// real desktops have: deep, oddly named, not UTF-8, missing; in several locales. The in-memory
// audio host and the random-weight test model (which says "Hallo Welt." to any audio of 100 ms
// or more) stand in for the devices and the speech model.
#include <gtest/gtest.h>
#include <whisper.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "commands_support.hpp"
#include "lib/path_text.hpp"
#include "log_capture.hpp"
#include "platform/logging.hpp"
#include "whisper/model.hpp"
#include "whisper_test_support.hpp"

namespace vorblant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kTestModel = fs::path(VB_BINARY_DIR) / "test-models" / "ggml-test.bin";

// A folder path of at least `bytes` bytes below `base`, made of long names.
fs::path deep(fs::path path, std::size_t bytes) {
  for (char c = 'a'; path.native().size() < bytes; ++c) path /= std::string(200, c);
  return path;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
  return files;
}

// What the speech engine logs while it lives. The engine formats a message of 1024 bytes or more
// from a used-up argument list, which crashes or prints garbage, so no message may carry a
// path that a deep home folder makes that long.
class EngineLog {
 public:
  EngineLog() { whisper_log_set(&EngineLog::keep, this); }
  ~EngineLog() { whisper_log_set(nullptr, nullptr); }
  EngineLog(const EngineLog&) = delete;
  EngineLog& operator=(const EngineLog&) = delete;

  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  static void keep(ggml_log_level, const char* text, void* self) {
    auto* log = static_cast<EngineLog*>(self);
    std::lock_guard lock(log->mutex_);
    log->text_ += text;
  }

  std::mutex mutex_;
  std::string text_;
};

enum class Tmp { Own, Missing, Empty, AFile, Deep };

struct FolderCase {
  const char* name;
  // The home folder below the test's folder; "link:" + name: a symbolic link to that folder.
  std::string home;
  Tmp tmp = Tmp::Own;
  const char* locale = "C.UTF-8";
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

// Locales beyond those the machine has are compiled for the test into a folder of its own.
class LocaleFolder {
 public:
  LocaleFolder() : locpath_("LOCPATH", dir_.path().string() + ":/usr/lib/locale") {}

  // True when the locale can be set. Every language's locale is compiled before it is first
  // asked for: the C library remembers a locale it didn't find.
  bool make(const std::string& name) {
    const auto dot = name.find('.');
    if (!name.starts_with("C") && dot != std::string::npos && !fs::exists(dir_.path() / name)) {
      const std::string cmd = "localedef -i " + name.substr(0, dot) + " -f " + name.substr(dot + 1) + " '" +
                              (dir_.path() / name).string() + "' >/dev/null 2>&1";
      (void)std::system(cmd.c_str());
    }
    return std::setlocale(LC_ALL, name.c_str()) != nullptr;
  }

 private:
  test::TempDir dir_;
  test::ScopedEnv locpath_;
};

class FolderRoad : public testing::CommandsTest, public ::testing::WithParamInterface<FolderCase> {
 protected:
  static void SetUpTestSuite() { locales_ = new LocaleFolder(); }
  static void TearDownTestSuite() {
    delete locales_;
    locales_ = nullptr;
  }

  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  fs::path make_home(const std::string& spec) {
    const bool link = spec.starts_with("link:");
    const fs::path real = spec == "deep" ? deep(base_.path(), 1000) : base_.path() / spec.substr(link ? 5 : 0);
    fs::create_directories(real);
    if (!link) return real;
    fs::create_directory_symlink(real, base_.path() / "link");
    return base_.path() / "link";
  }

  std::optional<std::string> make_tmp(Tmp tmp) {
    switch (tmp) {
      case Tmp::Own:
        fs::create_directory(base_.path() / "tmp");
        return (base_.path() / "tmp").string();
      case Tmp::Missing: return (base_.path() / "gone").string();
      case Tmp::Empty: return std::string();
      case Tmp::AFile:
        std::ofstream(base_.path() / "tmp-file") << "a file where the folder belongs";
        return (base_.path() / "tmp-file").string();
      case Tmp::Deep: {
        const fs::path folder = deep(base_.path() / "deep-tmp", 1000);
        fs::create_directories(folder);
        return folder.string();
      }
    }
    return std::nullopt;
  }

  static inline LocaleFolder* locales_ = nullptr;
  test::TempDir base_;
};

TEST_P(FolderRoad, RecordsTranscribesAndKeepsTheText) {
  const FolderCase& c = GetParam();
  ASSERT_TRUE(fs::exists(kTestModel)) << "make-test-model writes it first";
  if (!locales_->make(c.locale)) GTEST_SKIP() << "locale " << c.locale << " can't be made here";

  const fs::path home_dir = make_home(c.home);
  test::ScopedEnv home_env("HOME", home_dir.string());
  const std::optional<std::string> tmp = make_tmp(c.tmp);
  test::ScopedEnv tmp_env("TMPDIR", tmp);
  ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);

  // The model as a user has it after the download: in the home's models folder.
  const fs::path data = home_dir / ".vorblant";
  fs::create_directories(data / "models");
  fs::copy_file(kTestModel, data / "models" / "ggml-medium.bin");
  *state->whisper_model.lock() = whisper::initial_model_state();
  EXPECT_EQ(*call("whisper_model_status"),
            (json{{"model", "medium"}, {"path", path_text(data / "models" / "ggml-medium.bin")}, {"ready", true}}));

  test::LogCapture recorder_log(log::recorder(), "%l %v", spdlog::level::warn);
  EngineLog engine_log;
  auto started = call("start_recording");
  ASSERT_TRUE(started.ok()) << started.error();
  for (const auto& stream : host.streams()) {
    stream->push(std::vector<float>(48000 * 2, 0.1f));
    stream->wait_delivered();
  }
  auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ((*stopped)["text"], "Hallo Welt.");
  EXPECT_EQ((*stopped)["hallucination"], false);

  EXPECT_EQ(engine_log.text().find("loading model from"), std::string::npos) << "the engine was given the path";

  // The text is kept; no copy of the audio is left anywhere.
  const auto transcripts = files_in(data / "transcripts");
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(test::read_file(transcripts[0]), "Hallo Welt.");
  EXPECT_TRUE(files_in(data / "recordings").empty());
  if (tmp && !tmp->empty()) EXPECT_TRUE(files_in(*tmp).empty());

  const bool tmp_unusable = c.tmp == Tmp::Missing || c.tmp == Tmp::Empty || c.tmp == Tmp::AFile;
  const auto warnings = recorder_log.lines();
  EXPECT_EQ(warnings.size(), tmp_unusable ? 1u : 0u) << recorder_log.text();
  if (tmp_unusable && !warnings.empty()) {
    EXPECT_TRUE(warnings[0].starts_with("warning Temporärer Ordner nicht nutzbar (")) << warnings[0];
    EXPECT_NE(warnings[0].find((data / "recordings" / ".tmp").string()), std::string::npos) << warnings[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderRoad,
    ::testing::Values(FolderCase{"plain", "anna"},
                      FolderCase{"umlauts", "J\xc3\xbcrgen M\xc3\xbcller"},
                      FolderCase{"spaces_apostrophes_brackets", "O'Neill (B\xc3\xbcro) [alt] {2}"},
                      FolderCase{"behind_a_symlink", "link:real-home"},
                      FolderCase{"latin1_name", "J\xfcrgen"},
                      FolderCase{"deep_home", "deep"},
                      FolderCase{"missing_tmp", "anna", Tmp::Missing},
                      FolderCase{"empty_tmp", "anna", Tmp::Empty},
                      FolderCase{"tmp_is_a_file", "anna", Tmp::AFile},
                      FolderCase{"deep_tmp", "anna", Tmp::Deep},
                      FolderCase{"locale_c", "J\xc3\xbcrgen", Tmp::Own, "C"},
                      FolderCase{"locale_de_utf8", "J\xc3\xbcrgen", Tmp::Own, "de_DE.UTF-8"},
                      FolderCase{"locale_de_latin1", "J\xfcrgen", Tmp::Own, "de_DE.ISO-8859-1"},
                      FolderCase{"locale_de_latin1_utf8_home", "J\xc3\xbcrgen", Tmp::Own, "de_DE.ISO-8859-1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorblant
