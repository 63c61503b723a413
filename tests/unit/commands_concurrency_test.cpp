// Commands that meet while a transcription holds the recording flag and the model, and all
// commands fired at once from several threads. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <random>

#include "commands_support.hpp"
#include "http_server.hpp"
#include "whisper/transcribe.hpp"

namespace vorblant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Follows the build directory through VB_BINARY_DIR. SetUp stops a test early when the file isn't
// there, so a missing model doesn't show up as a failed transcription.
const fs::path kTestModel = fs::path(VB_BINARY_DIR) / "test-models" / "ggml-test.bin";

// Holds a transcription inside the engine, with the model lock taken, until released.
class TranscriptionGate {
 public:
  TranscriptionGate() {
    // The callback blocks the thread that calls it, and so the transcription stops right there. It
    // captures this, so the gate has to outlive the transcriptions it holds. open_ is never set
    // back: after release() a later transcription passes straight through.
    whisper::detail::set_engine_params_observer([this](const whisper_context_params&, const whisper_full_params&) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    });
  }
  // Releases first, so that a test left early by an ASSERT doesn't leave its transcription waiting
  // at the gate.
  ~TranscriptionGate() {
    release();
    whisper::detail::set_engine_params_observer(nullptr);
  }
  // entered_ stays true, so this also succeeds when the engine got there before the test began to
  // wait. After two minutes it returns false, and a transcription that never starts fails the test
  // instead of hanging it.
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return entered_; });
  }
  // Tests call this themselves and the destructor calls it again; the second call changes nothing.
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Long enough for the negative checks below to mean something; they never make a test pass
// by being slow.
constexpr auto kWhile = std::chrono::milliseconds(300);

class CommandsMeeting : public testing::CommandsTest {
 protected:
  // The base class is built before this body runs, so state already exists here.
  CommandsMeeting() { *state->whisper_model.lock() = whisper::WhisperModelState{"test", kTestModel}; }
  void SetUp() override { ASSERT_TRUE(fs::exists(kTestModel)) << "make-test-model writes it first"; }

  // ASSERT_TRUE leaves only this helper, not the test that called it. The 48000 * 2 = 96,000
  // values are one second of two channels at 48 kHz.
  void record_a_second() {
    ASSERT_TRUE(call("start_recording").ok());
    auto stream = host.streams().back();
    stream->push(std::vector<float>(48000 * 2, 0.1f));
    // Without this wait a stop could overtake the samples and transcribe less than was pushed.
    stream->wait_delivered();
  }

  // Stops a second's recording and holds its transcription at the gate.
  std::future<Result<json>> stop_held_at(TranscriptionGate& gate) {
    record_a_second();
    // Uses invoke, which hands back a future; waiting for the answer here would block for good, as
    // the gate is still closed. The check below is an EXPECT because a fatal assertion can't be
    // used in a function that returns a value.
    auto stop = testing::invoke(*dispatcher, app, "stop_recording");
    EXPECT_TRUE(gate.wait_entered());
    return stop;
  }
};

// The first stop keeps the recording flag while it transcribes, so the second stop and the state
// query both queue behind it. Once the first is done, the second finds the flag cleared and
// changes nothing. The state query therefore reads false and false whichever of the two gets the
// lock first.
TEST_F(CommandsMeeting, ASecondStopWaitsForTheTranscriptionThenFindsNoRecording) {
  TranscriptionGate gate;
  auto first = stop_held_at(gate);
  auto second = testing::invoke(*dispatcher, app, "stop_recording");
  auto flags = testing::invoke(*dispatcher, app, "get_recording_state");
  EXPECT_EQ(flags.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the state is answered off the main loop once the stop is done";
  EXPECT_EQ(second.wait_for(kWhile), std::future_status::timeout);
  gate.release();

  auto stopped = testing::answer_of(std::move(first));
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ((*stopped)["text"], "Hallo Welt.");
  auto again = testing::answer_of(std::move(second));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Keine laufende Aufnahme.");
  EXPECT_EQ(*testing::answer_of(std::move(flags)), (json{{"recording", false}, {"paused", false}}));
}

// The status command needs the model lock, which the transcription keeps to its end. Its answer is
// held back, not refused, and describes the model unchanged.
TEST_F(CommandsMeeting, ModelStatusWaitsForARunningTranscription) {
  TranscriptionGate gate;
  auto stop = stop_held_at(gate);
  auto status = testing::invoke(*dispatcher, app, "whisper_model_status");
  EXPECT_EQ(status.wait_for(kWhile), std::future_status::timeout);
  gate.release();

  EXPECT_TRUE(testing::answer_of(std::move(stop)).ok());
  EXPECT_EQ(*testing::answer_of(std::move(status)),
            (json{{"model", "test"}, {"path", kTestModel.string()}, {"ready", true}}));
}

TEST_F(CommandsMeeting, ADownloadFinishedDuringATranscriptionBecomesCurrentAfterIt) {
  // Serves as a marker: a transcription that tries to load this content must fail, and that
  // failure at the end proves which file was taken.
  const std::string new_model = "a newer model, not loadable";
  test::LocalHttpServer server([&](const test::HttpRequestSeen& request, test::HttpConnection& connection) {
    // Answers one exact path. A request for another address gets a 404, the file never appears,
    // and the wait below fails.
    if (request.target == "/acct/whisper.cpp/resolve/main/ggml-small.bin") {
      connection.respond(200, "OK", {}, new_model);
    } else {
      connection.respond(404, "Not Found", {}, "");
    }
  });
  CommandServices s = services();
  s.downloads.host = server.base_url();
  // Comes before the recording, so that the stop and the download both run with the changed host.
  restart(s);

  TranscriptionGate gate;
  auto stop = stop_held_at(gate);

  // The command answers null as soon as the download is under way; it doesn't need the model lock,
  // or it would hang here behind the gate.
  EXPECT_EQ(*call("download_whisper_model", {{"model", "small"}}), json(nullptr));
  const fs::path downloaded = home.models() / "ggml-small.bin";
  // Polls for up to 6000 * 10 ms, one minute.
  for (int i = 0; i < 6000 && !fs::exists(downloaded); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(downloaded));
  // The file is complete, but the model in use can't change under the transcription.
  std::this_thread::sleep_for(kWhile);
  // The done event has to come after the change of model, and that change waits for the lock the
  // transcription holds. A done event at this point would announce a model not yet in use.
  for (const auto& name : event_names()) EXPECT_NE(name, "model-download-done");
  gate.release();

  auto stopped = testing::answer_of(std::move(stop));
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ((*stopped)["text"], "Hallo Welt.") << "transcribed with the model it began with";

  bool done = false;
  // Looks for the event by name, since it comes from the download's own thread at some time after
  // the release.
  for (int i = 0; i < 6000 && !done; ++i) {
    for (const auto& name : event_names()) done = done || name == "model-download-done";
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(*call("whisper_model_status"), (json{{"model", "small"}, {"path", downloaded.string()}, {"ready", true}}));

  // The next transcription takes the new model.
  record_a_second();
  // The flag was cleared by the first stop, so this is a fresh recording. Its failure to load is
  // the expected result.
  auto next = call("stop_recording");
  ASSERT_FALSE(next.ok());
  EXPECT_NE(next.error().find("Whisper-Modell konnte nicht geladen werden"), std::string::npos) << next.error();
}

TEST_F(CommandsMeeting, AllCommandsFiredAtRandomFromSeveralThreadsAllGetAnswers) {
  test::LocalHttpServer server([](const test::HttpRequestSeen& request, test::HttpConnection& connection) {
    if (request.target.find("/releases/latest") != std::string::npos) {
      connection.respond(200, "OK", {}, R"({"tag_name":"v0.4.0","html_url":"https://example.com/r"})");
    } else {
      connection.respond(404, "Not Found", {}, "");
    }
  });
  CommandServices s = services();
  s.releases.api_base = server.base_url();
  s.downloads.host = server.base_url();
  restart(s);
  host.add_device(testing::device_named("BlackHole 2ch"));

  // Each name comes with the arguments to choose from. Some are meant to be refused, such as the
  // relative path or the mailto address: the test asks for an answer, not for success.
  const std::vector<std::pair<std::string, std::vector<json>>> commands = {
      {"start_recording", {json::object()}},
      {"pause_recording", {json::object()}},
      {"resume_recording", {json::object()}},
      {"stop_recording", {json::object()}},
      {"retranscribe_recording", {{{"wavPath", (home.recordings() / "x.wav").string()}}, {{"wavPath", "relativ.wav"}}}},
      {"set_audio_input", {{{"deviceName", nullptr}}, {{"deviceName", "Mikrofon"}}, {{"deviceName", "Fehlt"}}}},
      {"set_system_audio_device", {{{"deviceName", nullptr}}, {{"deviceName", "BlackHole 2ch"}}}},
      {"whisper_model_status", {json::object()}},
      {"download_whisper_model", {{{"model", "base"}}}},
      {"install_blackhole", {json::object()}},
      {"check_for_update", {json::object()}},
      {"navigate_to_app", {{{"url", "https://app.vorblant.app/"}}}},
      {"open_url", {{{"url", "https://example.com/"}}, {{"url", "mailto:x@y"}}}},
      {"list_audio_inputs", {json::object()}},
      {"check_system_audio", {json::object()}},
      {"get_recording_state", {json::object()}},
      {"system_audio_method", {json::object()}},
  };
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 50;
  std::mutex main_thread;  // the bridge calls the dispatcher from one thread at a time
  std::mutex futures_mutex;
  // Shared futures, because the calling thread may wait on one that is read again after the join.
  // 4 threads * 50 calls give 200 of them.
  std::vector<std::shared_future<Result<json>>> futures;
  std::atomic<int> downloads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Fixed seeds, 1234 to 1237, repeat the same choices on each run; only the interleaving
      // differs.
      std::mt19937 random(static_cast<unsigned>(1234 + t));
      for (int i = 0; i < kCallsPerThread; ++i) {
        const auto& [name, variants] = commands[random() % commands.size()];
        const json& args = variants[random() % variants.size()];
        // Counted before the call goes out, so the count is never behind the number of start
        // events.
        if (name == "download_whisper_model") ++downloads;
        for (const auto& stream : host.streams()) stream->push(std::vector<float>(19200, 0.1f));
        std::shared_future<Result<json>> future;
        {
          std::lock_guard lock(main_thread);
          future = testing::invoke(*dispatcher, app, name, args).share();
        }
        {
          std::lock_guard guard(futures_mutex);
          futures.push_back(future);
        }
        // Half of the calls are awaited, so that the others land amid running tasks.
        if (random() % 2 == 0) future.wait_for(std::chrono::minutes(5));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (auto& future : futures) {
    ASSERT_EQ(future.wait_for(std::chrono::minutes(5)), std::future_status::ready) << "a call was never answered";
    // get() throws when a task dropped its reply without answering; an error result doesn't throw
    // and is accepted.
    EXPECT_NO_THROW(future.get());
  }
  // Every download that started reports its end (calls amid a running one join it); then no
  // thread of ours is left running. A call is answered before its thread sends its first event,
  // so equal counts alone may come before a download has begun; but a download holds its slot
  // from its call until just before its last event.
  size_t starts = 0, ends = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    // Read before the events are counted. The other way round, the count could be 0 and 0 ahead of
    // a start event, and the slot could fall free before it was looked at.
    const bool slot_free = !*state->model_download.lock();
    starts = ends = 0;
    for (const auto& name : event_names()) {
      starts += name == "model-download-start";
      ends += name == "model-download-error" || name == "model-download-done";
    }
    if (slot_free && ends == starts) break;
    if (std::chrono::steady_clock::now() > give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ends, starts);
  EXPECT_FALSE(*state->model_download.lock()) << "a download still runs";
  EXPECT_EQ(starts > 0, downloads > 0);
  // A call that joined a running download is counted in downloads but sends no start event, so
  // three calls may give one start.
  EXPECT_LE(starts, static_cast<size_t>(downloads));

  // The flags and the recorder still agree.
  json flags = *call("get_recording_state");
  // The calls above have been answered, so nothing changes the flag between the two reads.
  EXPECT_EQ(flags["recording"].get<bool>(), *state->recorder.lock() != nullptr);
  // Paused without recording is the one combination ruled out.
  EXPECT_TRUE(flags["recording"].get<bool>() || !flags["paused"].get<bool>());
  // The result is dropped because the transcription may fail; the flags must be cleared either
  // way.
  if (flags["recording"].get<bool>()) (void)call("stop_recording");
  EXPECT_EQ(*call("get_recording_state"), (json{{"recording", false}, {"paused", false}}));
}

}  // namespace
}  // namespace vorblant
