// What a power cut right after a removal may find: the copy that replaces a removed file must
// be on the disk, file and folder entry, before the removal. fsync and the removals are
// interposed in this test program and noted in order.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "commands_support.hpp"

namespace {

std::mutex noted_mutex;
std::vector<std::string> noted;  // "sync <path>" and "remove <path>", in order

void note(std::string what) {
  std::lock_guard lock(noted_mutex);
  noted.push_back(std::move(what));
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  if (n > 0) note("sync " + std::string(target, static_cast<size_t>(n)));
  static const auto next = real<int (*)(int)>("fsync");
  return next(fd);
}

// std::filesystem::remove ends here.
extern "C" int remove(const char* path) {
  note(std::string("remove ") + path);
  static const auto next = real<int (*)(const char*)>("remove");
  return next(path);
}

extern "C" int unlink(const char* path) {
  note(std::string("remove ") + path);
  static const auto next = real<int (*)(const char*)>("unlink");
  return next(path);
}

namespace vorblant {
namespace {

namespace fs = std::filesystem;

const fs::path kTestModel = fs::path(VB_BINARY_DIR) / "test-models" / "ggml-test.bin";

class StopDurability : public testing::CommandsTest {
 protected:
  StopDurability() { *state->whisper_model.lock() = whisper::WhisperModelState{"test", kTestModel}; }
  void SetUp() override { ASSERT_TRUE(fs::exists(kTestModel)) << "make-test-model writes it first"; }

  void capture_a_second() {
    auto stream = host.streams().back();
    std::vector<float> tone(2 * 48000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(static_cast<float>(i / 2) * 0.0576f);
    ASSERT_TRUE(stream->push(tone));
    stream->wait_delivered();
  }

  static std::vector<std::string> taken() {
    std::lock_guard lock(noted_mutex);
    return std::exchange(noted, {});
  }

  // The position of an entry; fails the test when there is none.
  static size_t position(const std::vector<std::string>& all, const std::string& entry) {
    auto it = std::find(all.begin(), all.end(), entry);
    EXPECT_NE(it, all.end()) << "no \"" << entry << "\" in\n" << ::testing::PrintToString(all);
    return static_cast<size_t>(it - all.begin());
  }

  // `replacement` and its folder were flushed to the disk before `removed` was removed.
  static void expect_on_disk_before_removal(const std::vector<std::string>& all, const fs::path& replacement,
                                            const fs::path& removed) {
    const size_t removal = position(all, "remove " + removed.string());
    EXPECT_LT(position(all, "sync " + replacement.string()), removal) << replacement << " before " << removed;
    EXPECT_LT(position(all, "sync " + replacement.parent_path().string()), removal)
        << replacement.parent_path() << " before " << removed;
  }
};

TEST_F(StopDurability, CopyAndTranscriptReachTheDiskBeforeTheFilesTheyReplaceGo) {
  ASSERT_TRUE(call("start_recording").ok());
  capture_a_second();
  fs::path temporary;
  for (const auto& entry : fs::directory_iterator(home.tmp())) {
    if (entry.path().extension() == ".wav") temporary = entry.path();
  }
  ASSERT_FALSE(temporary.empty());
  taken();

  auto answer = call("stop_recording");
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_EQ((*answer)["hallucination"], false) << answer->dump();
  const fs::path kept = (*answer)["wav_path"].get<std::string>();
  std::vector<fs::path> transcripts;
  for (const auto& entry : fs::directory_iterator(home.transcripts())) transcripts.push_back(entry.path());
  ASSERT_EQ(transcripts.size(), 1u);

  const auto all = taken();
  expect_on_disk_before_removal(all, kept, temporary);
  expect_on_disk_before_removal(all, transcripts[0], kept);
}

// When the temporary folder can't take the recording, it is written straight into the
// recordings folder; that file is on the disk before its transcript replaces it.
TEST_F(StopDurability, ARecordingWrittenStraightToTheRecordingsFolderReachesTheDisk) {
  ASSERT_TRUE(call("start_recording").ok());
  capture_a_second();
  fs::remove_all(home.tmp());
  taken();
  auto answer = call("stop_recording");
  ASSERT_TRUE(answer.ok()) << answer.error();
  const fs::path kept = (*answer)["wav_path"].get<std::string>();
  const auto all = taken();
  const size_t removal = position(all, "remove " + kept.string());
  EXPECT_LT(position(all, "sync " + kept.string()), removal);
  EXPECT_LT(position(all, "sync " + kept.parent_path().string()), removal);
}

}  // namespace
}  // namespace vorblant
