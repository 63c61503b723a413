// Model downloads from a local server that stands in for the model host.
#include "whisper/download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "http_server.hpp"
#include "whisper_test_support.hpp"

namespace vorblant::whisper {
namespace {

namespace fs = std::filesystem;
using test::HttpConnection;
using test::HttpRequestSeen;

// Not a multiple of the 65,536-byte block, so the last block is short. Half of it, which the
// dropped download sends, ends inside a block as well.
constexpr std::size_t kModelSize = 200000;
const std::string kPrefix = "/acct/whisper.cpp/resolve/main/ggml-";

// 7 and 256 share no factor, so each run of 256 bytes holds every byte value once, zero bytes
// included. Data treated as text or shifted by one byte would not compare equal.
std::string model_bytes() {
  std::string bytes(kModelSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

void serve_models(const HttpRequestSeen& request, HttpConnection& connection) {
  const std::string body = model_bytes();
  // A target outside the expected path gives an empty name and ends in the 404 below, so a wrongly
  // built address fails the test.
  const std::string name = request.target.starts_with(kPrefix) ? request.target.substr(kPrefix.size()) : "";
  if (name == "sized.bin") {
    connection.respond(200, "OK", {{"Content-Type", "application/octet-stream"}}, body);
  } else if (name == "unsized.bin") {
    // The false keeps the length from being announced, which is the case without progress.
    connection.respond(200, "OK", {}, body, false);
  } else if (name == "moved.bin") {
    connection.respond(302, "Found", {{"Location", kPrefix + "sized.bin"}}, "");
  } else if (name == "moved-missing.bin") {
    connection.respond(302, "Found", {{"Location", kPrefix + "missing.bin"}}, "");
  } else if (name == "dropped.bin") {
    // Announces 200,000 bytes but sends 100,000 and returns, so the client sees the connection
    // close halfway.
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kModelSize) + "\r\n\r\n");
    connection.send(std::string_view(body).substr(0, kModelSize / 2));
  } else {
    connection.respond(404, "Not Found", {}, "Entry not found");
  }
}

class ModelDownload : public ::testing::Test {
 protected:
  ModelDownload() : home_env_("HOME", home_.path().string()), server_(serve_models) {
    settings_.host = server_.base_url();
    settings_.account = "acct";
  }

  std::string url(const std::string& size) const { return server_.base_url() + kPrefix + size + ".bin"; }
  fs::path models() const { return home_.path() / ".vorblant" / "models"; }

  // A missing folder gives an empty list, as an empty folder does. The names are sorted because
  // directory_iterator promises no order.
  std::vector<std::string> files_in_models() const {
    std::vector<std::string> names;
    if (!fs::exists(models())) return names;
    for (const auto& entry : fs::directory_iterator(models())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Picks out the percentages and skips the other events. They are rounded down: 65,536 of 200,000
  // bytes is 32.768 % and is reported as 32.
  std::vector<uint64_t> progress() const {
    std::vector<uint64_t> out;
    for (const auto& e : sink_.events()) {
      if (e.name == "model-download-progress") out.push_back(e.payload.get<uint64_t>());
    }
    return out;
  }

  // Declared before home_env_, which takes its path to point HOME at this folder. Downloads
  // therefore land here and not in the real home folder.
  test::TempDir home_;
  test::ScopedEnv home_env_;
  test::LocalHttpServer server_;
  DownloadSettings settings_;
  test::RecordingSink sink_;
};

TEST_F(ModelDownload, AddressIsHostAccountAndTheRepositoryPath) {
  EXPECT_EQ(model_url(DownloadSettings{}, "medium"),
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-medium.bin");
}

TEST_F(ModelDownload, KnownLengthGivesProgressPerBlockAndTheFileUnderItsFinalName) {
  test::WhisperLogCapture log;
  auto path = download_model(sink_, "sized", settings_);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, models() / "ggml-sized.bin");
  EXPECT_EQ(test::read_file(*path), model_bytes());
  // 200,000 bytes in blocks of 65,536, 65,536, 65,536 and 3,392.
  EXPECT_EQ(progress(), (std::vector<uint64_t>{32, 65, 98, 100}));
  // The finished file stands alone: no partial file is left beside it.
  EXPECT_EQ(files_in_models(), std::vector<std::string>{"ggml-sized.bin"});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Downloading model sized from " + url("sized"),
                                                   "Model downloaded: " + path->string()}));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "GET");
}

TEST_F(ModelDownload, UnknownLengthGivesNoProgress) {
  auto path = download_model(sink_, "unsized", settings_);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(test::read_file(*path), model_bytes());
  // download_model itself sends progress and nothing else; the start, done and error events come
  // from model_download_thread. Without a length no percentage can be worked out, so the list is
  // empty.
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(ModelDownload, RedirectIsFollowedAndTheRequestedNameKept) {
  auto path = download_model(sink_, "moved", settings_);
  ASSERT_TRUE(path) << path.error();
  // The file is named after the requested size, not after the redirect's target, which would give
  // ggml-sized.bin.
  EXPECT_EQ(*path, models() / "ggml-moved.bin");
  EXPECT_EQ(test::read_file(*path), model_bytes());
  EXPECT_EQ(progress().back(), 100u);
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(ModelDownload, ErrorStatusNamesTheFinalAddressAndTheRedirect) {
  struct Case {
    std::string size;
    std::string error;
  } cases[] = {
      {"missing", "Download-Fehler: " + url("missing") + ": status code 404"},
      {"moved-missing",
       "Download-Fehler: " + url("missing") + ": status code 404 (redirected from " + url("moved-missing") + ")"},
  };
  // Both cases end at the same missing address. The requested address is added just where a
  // redirect led away from it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto path = download_model(sink_, c.size, settings_);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), c.error);
  }
  EXPECT_TRUE(files_in_models().empty());
}

TEST_F(ModelDownload, SizeThatIsNotAPlainNameIsRefusedBeforeAnything) {
  // The size becomes part of a file name and of the address, so a slash or ".." could lead out of
  // the models folder. Letters means ASCII letters: the last entry has an o umlaut and a sharp s
  // and is refused. Its literal is split so that the final e is not read as part of the hex
  // escape.
  for (const char* size : {"", "../medium", "a/b", "/etc", "a b", "medium\n", "gr\xC3\xB6\xC3\x9F" "e"}) {
    SCOPED_TRACE(size);
    auto path = download_model(sink_, size, settings_);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), "Ungültiger Modellname: nur Buchstaben, Ziffern, \".\", \"-\" und \"_\" sind erlaubt.");
  }
  EXPECT_TRUE(server_.requests().empty());
  // Not even the folder is created, so the name is checked before the disk or the network is
  // touched.
  EXPECT_FALSE(fs::exists(home_.path() / ".vorblant"));
}

TEST_F(ModelDownload, DroppedConnectionLeavesNoFileAndKeepsAnEarlierOne) {
  fs::create_directories(models());
  // Stands for a model from an earlier download. It survives because the new data reaches the
  // final name only when it is complete.
  test::write_file(models() / "ggml-dropped.bin", "the model that was there");
  auto path = download_model(sink_, "dropped", settings_);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "transfer closed with 100000 bytes remaining to read");
  EXPECT_EQ(test::read_file(models() / "ggml-dropped.bin"), "the model that was there");
  EXPECT_EQ(files_in_models(), std::vector<std::string>{"ggml-dropped.bin"});
  // The first full block gives 32, and the 100,000 bytes received before the close give 50.
  EXPECT_EQ(progress(), (std::vector<uint64_t>{32, 50}));
}

// A killed download leaves its partial file (up to the size of the model) behind. The next
// download of that size removes it, and only it: another size's, a file that merely looks
// alike, and the partial file of a download still running (it holds a lock on it) stay.
TEST_F(ModelDownload, ADownloadRemovesThePartialFilesOfKilledDownloadsOfItsSize) {
  fs::create_directories(models());
  // Partial files end in exactly six characters after "part-". "Ab12Cd" and "zzzzzz" fit and are
  // removed for this size, while "notes" has five and "running" seven, so both stay.
  for (const char* name : {"ggml-sized.bin.part-Ab12Cd", "ggml-sized.bin.part-zzzzzz", "ggml-small.bin.part-Ab12Cd",
                           "ggml-sized.bin.part-notes", "ggml-sized.bin.part-running"}) {
    test::write_file(models() / name, std::string(1000, 'x'));
  }
  // "Runnin" has six characters and fits the pattern, so the lock taken below is all that keeps
  // this file.
  test::write_file(models() / "ggml-sized.bin.part-Runnin", "a download in progress");
  const int running = ::open((models() / "ggml-sized.bin.part-Runnin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(running, 0);
  // A flock lock belongs to the open file description, so it also blocks another open of the same
  // file within this process. The descriptor must stay open until the download returns, as closing
  // it gives up the lock.
  ASSERT_EQ(::flock(running, LOCK_EX), 0);
  auto path = download_model(sink_, "sized", settings_);
  ::close(running);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(files_in_models(), (std::vector<std::string>{"ggml-sized.bin", "ggml-sized.bin.part-Runnin",
                                                         "ggml-sized.bin.part-notes", "ggml-sized.bin.part-running",
                                                         "ggml-small.bin.part-Ab12Cd"}));

  // Also when the download itself fails.
  test::write_file(models() / "ggml-missing.bin.part-Ab12Cd", "left by a killed download");
  EXPECT_FALSE(download_model(sink_, "missing", settings_));
  EXPECT_FALSE(fs::exists(models() / "ggml-missing.bin.part-Ab12Cd"));
}

TEST_F(ModelDownload, CompleteDownloadReplacesAnEarlierFile) {
  fs::create_directories(models());
  test::write_file(models() / "ggml-sized.bin", "old");
  auto path = download_model(sink_, "sized", settings_);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(test::read_file(*path), model_bytes());
}

// A plain file sits where the folder has to go, and the system's error text is passed on without a
// prefix. The folder is made before the server is asked, so no request goes out.
TEST_F(ModelDownload, ModelsFolderThatCantBeCreatedAnswersTheSystemsText) {
  test::write_file(home_.path() / ".vorblant", "a file in the way");
  auto path = download_model(sink_, "sized", settings_);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "Not a directory");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelDownload, ThreadMakesTheDownloadedModelCurrentThenAnnouncesIt) {
  auto record = std::make_shared<Guarded<WhisperModelState>>(WhisperModelState{"medium", std::nullopt});
  auto sink = std::make_shared<test::RecordingSink>();
  // Called directly and not on a thread of its own, so the events and the record are final when it
  // returns.
  model_download_thread(sink, "sized", record, settings_);

  const auto events = sink->events();
  // One start, four progress events for the four blocks, and one done.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events.front().name, "model-download-start");
  EXPECT_EQ(events.front().payload, "sized");
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(events[i].name, "model-download-progress");
  EXPECT_EQ(events.back().name, "model-download-done");
  EXPECT_TRUE(events.back().payload.is_null());
  auto state = record->lock();
  EXPECT_EQ(state->size, "sized");
  EXPECT_EQ(state->path, models() / "ggml-sized.bin");
}

TEST_F(ModelDownload, ThreadReportsAFailureAndLeavesTheRecordAsItWas) {
  const WhisperModelState before{"medium", models() / "ggml-medium.bin"};
  auto record = std::make_shared<Guarded<WhisperModelState>>(before);
  auto sink = std::make_shared<test::RecordingSink>();
  model_download_thread(sink, "dropped", record, settings_);

  // Two progress events come from the half that arrived, then the error takes the place of done.
  EXPECT_EQ(sink->names(), (std::vector<std::string>{"model-download-start", "model-download-progress",
                                                     "model-download-progress", "model-download-error"}));
  EXPECT_EQ(sink->events().back().payload, "transfer closed with 100000 bytes remaining to read");
  auto state = record->lock();
  EXPECT_EQ(state->size, "medium");
  EXPECT_EQ(state->path, before.path);
}

// The thread's ending hook runs once: before the last event, so that a page answering it with a
// new download finds this one over, or at the very end when the thread sends no last event.
TEST_F(ModelDownload, EndingRunsOnceBeforeTheLastEvent) {
  // In the poisoned case the download succeeds but the record can't be locked, so the events stop
  // at the last progress.
  struct Case {
    std::string size;
    bool poisoned;
    std::string last;
  };
  for (const Case& c : {Case{"sized", false, "model-download-done"}, Case{"dropped", false, "model-download-error"},
                        Case{"missing", false, "model-download-error"}, Case{"sized", true, "model-download-progress"}}) {
    SCOPED_TRACE(c.size + (c.poisoned ? " poisoned" : ""));
    auto record = std::make_shared<Guarded<WhisperModelState>>(WhisperModelState{"medium", std::nullopt});
    if (c.poisoned) {
      // Throwing while the lock is held is what poisons the record; the exception itself is of no
      // further interest.
      try {
        auto held = record->lock();
        throw std::runtime_error("poisons the record");
      } catch (const std::runtime_error&) {
      }
    }
    auto sink = std::make_shared<test::RecordingSink>();
    std::vector<std::size_t> events_when_ending;
    testing::internal::CaptureStderr();
    // The hook notes how many events were sent when it ran. For "sized" it sees 5 of 6, with done
    // still to come; with a poisoned record it sees all 5, since no last event follows. One entry
    // in the list also proves that it ran once.
    model_download_thread(sink, c.size, record, settings_, [&] { events_when_ending.push_back(sink->events().size()); });
    (void)testing::internal::GetCapturedStderr();
    const auto names = sink->names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), c.last);
    ASSERT_EQ(events_when_ending.size(), 1u);
    EXPECT_EQ(events_when_ending.front(), c.poisoned ? names.size() : names.size() - 1);
  }
}

TEST_F(ModelDownload, PoisonedRecordEndsTheThreadWithoutALastEvent) {
  auto record = std::make_shared<Guarded<WhisperModelState>>(WhisperModelState{"medium", std::nullopt});
  try {
    auto held = record->lock();
    throw std::runtime_error("a transcription failed while holding the model");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(record->is_poisoned());
  auto sink = std::make_shared<test::RecordingSink>();
  testing::internal::CaptureStderr();
  model_download_thread(sink, "sized", record, settings_);
  const std::string stderr_text = testing::internal::GetCapturedStderr();

  EXPECT_NE(stderr_text.find("model download thread ended: PoisonError"), std::string::npos) << stderr_text;
  EXPECT_EQ(sink->names().back(), "model-download-progress");
  // The file is complete under its final name although the record could not be updated, because
  // the record is locked only after the download.
  EXPECT_EQ(test::read_file(models() / "ggml-sized.bin"), model_bytes());
}

TEST_F(ModelDownload, ThreadWaitsForTheModelLockBeforeTheModelBecomesCurrent) {
  auto record = std::make_shared<Guarded<WhisperModelState>>(WhisperModelState{"medium", std::nullopt});
  auto sink = std::make_shared<test::RecordingSink>();
  // Held in an optional so that the lock can be given up at a chosen point further down, not just
  // at the end of the scope.
  std::optional<Guarded<WhisperModelState>::Lock> transcription(record->lock());
  // The empty hook is spelled out because default arguments do not apply when a function is passed
  // to std::thread.
  std::thread download(model_download_thread, sink, std::string("sized"), record, settings_, std::function<void()>{});
  // The file is complete before the lock is free; only then does the record change.
  auto failed = [&] {
    // Lets the wait below end when the download fails; the file would then never appear and the
    // loop would spin forever.
    const auto names = sink->names();
    return std::find(names.begin(), names.end(), "model-download-error") != names.end();
  };
  while (!fs::exists(models() / "ggml-sized.bin") && !failed()) std::this_thread::yield();
  EXPECT_EQ((*transcription)->size, "medium");
  EXPECT_NE(sink->names().back(), "model-download-done");
  // Must come before the join: the download thread waits for this lock, so joining first would
  // hang both.
  transcription.reset();
  download.join();
  EXPECT_EQ(sink->names().back(), "model-download-done");
  EXPECT_EQ(record->lock()->size, "sized");
}

}  // namespace
}  // namespace vorblant::whisper
