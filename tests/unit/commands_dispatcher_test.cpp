/*
 * Sends commands by name with JSON arguments through the dispatcher and checks the answers, the
 * error texts and what is left in the shared state, the app's events and the log. The fixture's
 * call gives the answer, failure the error text, and invoke a future for commands that have to
 * overlap. A test that needs other services, such as a local server or a single worker, changes
 * the value from services() and passes it to restart before its first command. Waiting is provoked
 * by holding a lock of state or by a server that delays its response. The last tests cover
 * poisoned locks and a quit during a running task.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "commands_support.hpp"
#include "http_server.hpp"
#include "lib/device_commands.hpp"
#include "lib/immediate_commands.hpp"
#include "platform/logging.hpp"

namespace vorblant {
namespace {

using nlohmann::json;
using testing::CommandsTest;

using Dispatcher = CommandsTest;

// dispatch returns false for a name it doesn't know and leaves the reply untouched, so the caller
// can still answer. Names must match exactly: a capital letter, a trailing space, a mere prefix
// and swapped words are all unknown.
TEST_F(Dispatcher, LeavesUnknownNamesToTheBridge) {
  for (const char* name : {"list_audio_input", "Start_recording", "start_recording ", "start", "", "get_secret"}) {
    bool answered = false;
    CommandCall call{name, json::object(), "main", app, [&](Result<json>) { answered = true; }};
    EXPECT_FALSE(dispatcher->dispatch(call)) << name;
    EXPECT_FALSE(answered) << name;
  }
}

// Arguments are decoded before the command does anything. The audio input is set to a known value
// first, so that a body that ran in spite of the error would be seen to overwrite it.
TEST_F(Dispatcher, RefusesMissingAndMistypedArgumentsBeforeTheBodyRuns) {
  *state->audio_input.lock() = "Vorher";
  struct Case {
    const char* command;
    json args;
    const char* text;
  };
  // A missing key and a null give different texts for a required string. The key wav_path counts
  // as missing, since only the camelCase spelling is read. Numbers and booleans appear in the text
  // with their value, maps and sequences only by their kind.
  const Case cases[] = {
      {"retranscribe_recording", json::object(),
       "invalid args `wavPath` for command `retranscribe_recording`: command retranscribe_recording missing required "
       "key wavPath"},
      {"retranscribe_recording", {{"wavPath", nullptr}},
       "invalid args `wavPath` for command `retranscribe_recording`: invalid type: null, expected a string"},
      {"retranscribe_recording", {{"wav_path", "/x.wav"}},
       "invalid args `wavPath` for command `retranscribe_recording`: command retranscribe_recording missing required "
       "key wavPath"},
      {"set_audio_input", {{"deviceName", 5}},
       "invalid args `deviceName` for command `set_audio_input`: invalid type: integer `5`, expected a string"},
      {"set_audio_input", {{"deviceName", {{"name", "x"}}}},
       "invalid args `deviceName` for command `set_audio_input`: invalid type: map, expected a string"},
      {"set_system_audio_device", {{"deviceName", json::array({"x"})}},
       "invalid args `deviceName` for command `set_system_audio_device`: invalid type: sequence, expected a string"},
      {"download_whisper_model", json::object(),
       "invalid args `model` for command `download_whisper_model`: command download_whisper_model missing required key "
       "model"},
      {"open_url", {{"url", 1.5}},
       "invalid args `url` for command `open_url`: invalid type: floating point `1.5`, expected a string"},
      {"navigate_to_app", {{"url", true}},
       "invalid args `url` for command `navigate_to_app`: invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.command, c.args), c.text) << c.command << " " << c.args;

  // The device cases would have changed these two, the transcription and download cases would have
  // sent events, and the URL cases would have opened an address or a window.
  EXPECT_EQ(*state->audio_input.lock(), "Vorher");
  EXPECT_EQ(*state->system_audio_device.lock(), std::nullopt);
  EXPECT_TRUE(app->events().empty()) << "no transcription and no download began";
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(app->window("app"));
}

// A name is set before null is sent, and the empty string before the key is left out. Each
// clearing is therefore a visible change and not a value that was none already.
TEST_F(Dispatcher, TakesAMissingOrNullDeviceNameAsNone) {
  ASSERT_TRUE(call("set_audio_input", {{"deviceName", "Headset"}}).ok());
  EXPECT_EQ(*state->audio_input.lock(), "Headset");
  ASSERT_TRUE(call("set_audio_input", {{"deviceName", nullptr}}).ok());
  EXPECT_EQ(*state->audio_input.lock(), std::nullopt);
  ASSERT_TRUE(call("set_audio_input", {{"deviceName", ""}}).ok());
  EXPECT_EQ(*state->audio_input.lock(), "") << "an empty name is a name";
  ASSERT_TRUE(call("set_audio_input").ok());
  EXPECT_EQ(*state->audio_input.lock(), std::nullopt);

  auto answer = call("set_system_audio_device", {{"deviceName", "BlackHole 2ch"}});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, json(nullptr));
  EXPECT_EQ(*state->system_audio_device.lock(), "BlackHole 2ch");
}

// bare never gets manage(state). Commands that need the state must answer with an error that names
// the command, not drop the reply or throw.
TEST_F(Dispatcher, NamesTheStateWhenItWasNeverRegistered) {
  auto bare = std::make_shared<testing::WindowedApp>();
  for (const char* command : {"start_recording", "stop_recording", "get_recording_state", "whisper_model_status"}) {
    auto answer = testing::answer_of(testing::invoke(*dispatcher, bare, command));
    ASSERT_FALSE(answer.ok()) << command;
    EXPECT_EQ(answer.error(), "state not managed for field `state` on command `" + std::string(command) +
                                  "`. You must call `.manage()` before using this command");
  }
}

TEST_F(Dispatcher, AnswersTheFourImmediateCommandsBeforeReturning) {
  // Four devices are present in the end: one has no name and is left out of the list, and two
  // share a name and are both kept. That leaves three entries, in the order of the devices.
  host.update_device(mic, testing::device_named("Mikrofon (USB)"));
  host.add_device(testing::device_named("BlackHole 2ch"));
  host.add_device(testing::device_named(std::nullopt));
  host.add_device(testing::device_named("Mikrofon (USB)"));
  const std::pair<const char*, json> expected[] = {
      {"list_audio_inputs", json{"Mikrofon (USB)", "BlackHole 2ch", "Mikrofon (USB)"}},
      {"check_system_audio", json{{"available", true}, {"device", "BlackHole 2ch"}}},
      {"get_recording_state", json{{"recording", false}, {"paused", false}}},
      {"system_audio_method", json("blackhole")},
  };
  for (const auto& [command, answer] : expected) {
    auto future = testing::invoke(*dispatcher, app, command);
    // A wait of zero seconds succeeds only if the answer was there when invoke returned, so these
    // commands can't have been handed on to wait for a worker.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << command;
    EXPECT_EQ(*future.get(), answer) << command;
  }
}

// The error is not passed on: the page gets an empty list, and a system audio check that finds
// nothing.
TEST_F(Dispatcher, TreatsAFailedEnumerationAsNoDevices) {
  host.fail_enumeration("Verbindung verweigert");
  EXPECT_EQ(*call("list_audio_inputs"), json::array());
  EXPECT_EQ(*call("check_system_audio"), (json{{"available", false}, {"device", nullptr}}));
}

// The order of the devices decides, not the order of the patterns: with VB-Audio Point listed
// before BlackHole 2ch, the former is taken. A match may sit anywhere in the name, as in Monitor
// of Loopback, but case and spacing count, so blackhole 2ch and Loop back find nothing.
TEST(SystemAudioDevice, TakesTheEarliestDeviceThatMatchesAnyPattern) {
  using Names = std::vector<std::string>;
  const std::pair<Names, std::optional<std::string>> cases[] = {
      {{"Mikrofon (USB)", "BlackHole 2ch", "CABLE Output (VB-Audio Virtual Cable)"}, "BlackHole 2ch"},
      {{"VB-Audio Point", "BlackHole 2ch"}, "VB-Audio Point"},
      {{"blackhole 2ch"}, std::nullopt},
      {{"Mikrofon", "Monitor of Loopback"}, "Monitor of Loopback"},
      {{"Soundflower (2ch)"}, "Soundflower (2ch)"},
      {{"Line 1 (Virtual Audio Cable)"}, "Line 1 (Virtual Audio Cable)"},
      {{"Virtual Audio", "Loop back"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [names, device] : cases) EXPECT_EQ(find_system_audio_device(names), device);
}

TEST_F(Dispatcher, AnswersTheRecordingStateOffTheMainLoopWhileTheFlagIsHeld) {
  std::mutex order_mutex;
  std::vector<std::string> order;
  // Builds a reply that notes its name and then fulfils the promise. The name is captured by value
  // because the parameter is gone when the reply runs; done refers to the promise in the test,
  // which lives on.
  auto record = [&](std::string name, std::promise<json>& done) {
    return [&, name](Result<json> answer) {
      std::lock_guard lock(order_mutex);
      order.push_back(name);
      done.set_value(*answer);
    };
  };
  std::promise<json> state_answer, inputs_answer;
  {
    // A stop_recording in progress holds the recording flag for the whole transcription.
    auto held = state->is_recording.lock();
    CommandCall state_call{"get_recording_state", json::object(), "main", app, record("state", state_answer)};
    // Listing the inputs doesn't depend on the flag, yet it must not overtake the state query sent
    // before it. Both calls return at once although the test still holds the lock.
    CommandCall inputs_call{"list_audio_inputs", json::object(), "main", app, record("inputs", inputs_answer)};
    ASSERT_TRUE(dispatcher->dispatch(state_call));
    ASSERT_TRUE(dispatcher->dispatch(inputs_call));
    {
      std::lock_guard lock(order_mutex);
      EXPECT_TRUE(order.empty()) << "the later answer keeps its place behind the waiting one";
    }
    *held = true;
  }
  auto state_future = state_answer.get_future();
  auto inputs_future = inputs_answer.get_future();
  ASSERT_EQ(state_future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  ASSERT_EQ(inputs_future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  // held sets the flag to true just before it lets go, so recording can be true here only if the
  // flag was read after the release, not when the command was sent.
  EXPECT_EQ(state_future.get(), (json{{"recording", true}, {"paused", false}}));
  EXPECT_EQ(inputs_future.get(), json{"Mikrofon"});
  EXPECT_EQ(order, (std::vector<std::string>{"state", "inputs"}));
}

// A device name comes from outside, and a raw line break in it would start a new line in the log.
// Quotes and backslashes are escaped as well, so the end of the name stays recognisable.
TEST(DeviceChoiceLog, EscapesWhatCouldForgeALine) {
  EXPECT_EQ(device_choice_debug_form(std::nullopt), "None");
  EXPECT_EQ(device_choice_debug_form(""), "Some(\"\")");
  EXPECT_EQ(device_choice_debug_form("BlackHole 2ch"), "Some(\"BlackHole 2ch\")");
  EXPECT_EQ(device_choice_debug_form("a\"b\\c\nd\re\tf\x1bg\x7f"), R"(Some("a\"b\\c\nd\re\tf\u{1b}g\u{7f}"))");
  EXPECT_EQ(device_choice_debug_form("Gerät"), "Some(\"Gerät\")");
  // In UTF-8 these three share the first byte 0xC2 and differ in the second: 0x85 and 0x9F are
  // controls, 0xA0 is not. The first byte alone therefore can't decide.
  EXPECT_EQ(device_choice_debug_form("a\u0085b\u009f\u00a0"), "Some(\"a\\u{85}b\\u{9f}\u00a0\")")
      << "C1 controls are escaped, the letters after them are not";
  // A first byte with nothing after it is passed through as it is; the check of the second byte
  // must not read past the end.
  EXPECT_EQ(device_choice_debug_form("\xC2"), "Some(\"\xC2\")");
}

TEST_F(Dispatcher, LogsTheSystemAudioChoiceAndStoresItUnchanged) {
  log::reset_for_tests();
  log::init("info", "never");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(call("set_system_audio_device", {{"deviceName", "Loop \"A\"\n"}}).ok());
  ASSERT_TRUE(call("set_system_audio_device", {{"deviceName", nullptr}}).ok());
  // The captured output is complete only after the flush; without it a line could still sit in the
  // logger.
  log::lib().flush();
  std::string logged = ::testing::internal::GetCapturedStderr();
  log::reset_for_tests();
  EXPECT_NE(logged.find(R"(System-Audio-Gerät: Some("Loop \"A\"\n"))"), std::string::npos) << logged;
  EXPECT_NE(logged.find("System-Audio-Gerät: None"), std::string::npos) << logged;
  EXPECT_EQ(*state->system_audio_device.lock(), std::nullopt);
  // The null above cleared the device, so the name is sent once more to check the stored value. It
  // keeps its real quotes and line break: the escaping is for the log alone.
  ASSERT_TRUE(call("set_system_audio_device", {{"deviceName", "Loop \"A\"\n"}}).ok());
  EXPECT_EQ(*state->system_audio_device.lock(), "Loop \"A\"\n");
}

TEST_F(Dispatcher, ReportsTheModelAndWhetherItsFileIsThere) {
  // The state before a model is chosen: a size is named, but the path is empty, so it isn't ready.
  EXPECT_EQ(*call("whisper_model_status"), (json{{"model", "medium"}, {"path", ""}, {"ready", false}}));

  std::filesystem::create_directories(home.models());
  auto file = home.models() / "ggml-small.bin";
  std::ofstream(file) << "model";
  state->whisper_model.lock()->size = "small";
  state->whisper_model.lock()->path = file;
  // ready is worked out at each call from whether the path exists. Removing the file turns it
  // false again without a change to the state.
  EXPECT_EQ(*call("whisper_model_status"), (json{{"model", "small"}, {"path", file.string()}, {"ready", true}}));

  std::filesystem::remove(file);
  EXPECT_EQ(*call("whisper_model_status"), (json{{"model", "small"}, {"path", file.string()}, {"ready", false}}));

  std::filesystem::create_directory(file);
  EXPECT_EQ((*call("whisper_model_status"))["ready"], true) << "a folder at the path counts";

  // The byte 0xFF can't occur in UTF-8, and JSON text has to be UTF-8. The answer therefore
  // carries the replacement character U+FFFD, the bytes EF BF BD, in its place, while the path in
  // the state keeps the original byte.
  auto odd = home.models() / "ggml-\xff.bin";
  state->whisper_model.lock()->path = odd;
  EXPECT_EQ((*call("whisper_model_status"))["path"], (home.models() / "ggml-\xEF\xBF\xBD.bin").string());
}

// The refusal is the same with and without a running recording.
TEST_F(Dispatcher, RefusesBlackHoleInEveryState) {
  EXPECT_EQ(failure("install_blackhole"), "BlackHole ist nur auf macOS verfügbar.");
  ASSERT_TRUE(call("start_recording").ok());
  EXPECT_EQ(failure("install_blackhole"), "BlackHole ist nur auf macOS verfügbar.");
}

TEST_F(Dispatcher, StartsADownloadAndAnswersBeforeItEnds) {
  test::LocalHttpServer server([](const test::HttpRequestSeen&, test::HttpConnection& connection) {
    connection.respond(404, "Not Found", {}, "Entry not found");
  });
  CommandServices s = services();
  s.downloads.host = server.base_url();
  restart(s);
  // The size isn't checked against a list first: an unknown one is asked of the server, and its
  // 404 comes back as an event, because the command was answered long before.
  EXPECT_EQ(*call("download_whisper_model", {{"model", "tiny-unknown"}}), json(nullptr));
  // The events come from the download's thread, so they have to be waited for. The first carries
  // the size, the second the error text.
  ASSERT_TRUE(app->wait_for_events(2));
  auto events = app->events();
  EXPECT_EQ(events[0], (std::pair<std::string, json>{"model-download-start", "tiny-unknown"}));
  EXPECT_EQ(events[1].first, "model-download-error");
  EXPECT_NE(events[1].second.get<std::string>().find("404"), std::string::npos) << events[1].second;
  // A failed download leaves the current model as it was.
  EXPECT_EQ(state->whisper_model.lock()->size, "medium");
}

// A download is a thread, a connection and a model-sized partial file: a page that asks again
// joins the running download of that size, and another size waits until it is over.
TEST_F(Dispatcher, RunsOneDownloadAtATime) {
  // The server answers only once this promise is set, which keeps the first download running for
  // as long as the test needs it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  struct Release {
    std::promise<void>& p;
    ~Release() {
      try {
        // When the test has already set the promise, a second set_value throws future_error, and
        // an exception must not leave a destructor.
        p.set_value();
      } catch (const std::future_error&) {
      }
    }
  } release_at_end{release};
  test::LocalHttpServer server([released](const test::HttpRequestSeen&, test::HttpConnection& connection) {
    released.wait();
    connection.respond(404, "Not Found", {}, "Entry not found");
  });
  CommandServices s = services();
  s.downloads.host = server.base_url();
  restart(s);
  EXPECT_EQ(*call("download_whisper_model", {{"model", "base"}}), json(nullptr));
  // Joining is answered just like starting, with null; the number of start events below tells the
  // two apart.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(*call("download_whisper_model", {{"model", "base"}}), json(nullptr));
  // Another size isn't queued but refused, and the text names the one being loaded.
  EXPECT_EQ(failure("download_whisper_model", {{"model", "small"}}), "Es läuft bereits ein Download: Modell \"base\".");
  ASSERT_TRUE(app->wait_for_events(1));
  EXPECT_EQ(app->events().size(), 1u) << "one start event: one download";

  release.set_value();
  ASSERT_TRUE(app->wait_for_events(2));
  EXPECT_EQ(app->events()[1].first, "model-download-error");
  // Over with its last event: the next call starts a download of its own.
  EXPECT_EQ(*call("download_whisper_model", {{"model", "small"}}), json(nullptr));
  // Two events for each download, a start and an error, make four. The two requests below confirm
  // that the fifty joined calls sent none of their own and that a 404 isn't tried again.
  ASSERT_TRUE(app->wait_for_events(4));
  EXPECT_EQ(app->events()[2], (std::pair<std::string, json>{"model-download-start", "small"}));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Dispatcher, OpensOnlyWebAddressesAndNavigatesToTheApp) {
  // A refused address never reaches the opener: opened holds just the https one afterwards.
  EXPECT_EQ(failure("open_url", {{"url", "file:///etc/passwd"}}), "Nur http- und https-Adressen können geöffnet werden.");
  EXPECT_EQ(*call("open_url", {{"url", "https://example.com/release"}}), json(nullptr));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/release"});

  // Without a scheme the text is a relative URL, and there is no base to resolve it against. A
  // full address opens the window app and hides main.
  EXPECT_EQ(failure("navigate_to_app", {{"url", "app.vorblant.app"}}), "relative URL without a base");
  EXPECT_EQ(*call("navigate_to_app", {{"url", "https://app.vorblant.app/register"}}), json(nullptr));
  ASSERT_TRUE(app->window("app"));
  EXPECT_EQ(app->window("app")->url, "https://app.vorblant.app/register");
  EXPECT_EQ(app->hidden(), std::vector<std::string>{"main"});
}

// Keeps secrets in a map in place of the system's storage. The mutex is needed because commands
// may use it from a worker thread while the test reads it directly.
class MemorySecrets : public platform::SecretStore {
 public:
  // A name that isn't stored is a success without a value, not an error; this is how secret_get
  // comes to answer null after a delete.
  Result<std::optional<std::string>> get(const std::string& name) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(name);
    return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  Result<void> set(const std::string& name, const std::string& value) override {
    std::lock_guard lock(mutex_);
    items_[name] = value;
    return {};
  }
  // Erasing a name that isn't there succeeds too.
  Result<void> remove(const std::string& name) override {
    std::lock_guard lock(mutex_);
    items_.erase(name);
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

TEST_F(Dispatcher, HandsTheSecretCommandsToTheProtectedStorage) {
  CommandServices s = services();
  // The test keeps its own pointer to the store, so it can look at what secret_set wrote without
  // going through secret_get.
  auto secrets = std::make_shared<MemorySecrets>();
  s.secrets = secrets;
  restart(s);
  EXPECT_EQ(*call("secret_set", {{"key", "vb_desktop_session"}, {"value", "{\"token\":1}"}}), json(nullptr));
  // The first star opens the Result, the second the optional. The value looks like JSON but is
  // kept and returned as plain text.
  EXPECT_EQ(**secrets->get("vb_desktop_session"), "{\"token\":1}");
  EXPECT_EQ(*call("secret_get", {{"key", "vb_desktop_session"}}), "{\"token\":1}");
  EXPECT_EQ(*call("secret_delete", {{"key", "vb_desktop_session"}}), json(nullptr));
  EXPECT_EQ(*call("secret_get", {{"key", "vb_desktop_session"}}), json(nullptr));
  EXPECT_EQ(failure("secret_get"),
            "invalid args `key` for command `secret_get`: command secret_get missing required key key");
}

TEST_F(Dispatcher, PassesTheUpdateChecksFailureOn) {
  // Asks only for an error with some text, not for particular words.
  EXPECT_FALSE(failure("check_for_update").empty());
}

// A thread that failed while it held the flag leaves it poisoned.
void poison(Guarded<bool>& flag) {
  // The guard has to live inside the try block: it is then destroyed while the exception unwinds,
  // which is what marks the lock as poisoned. The catch keeps the exception from reaching the
  // test.
  try {
    auto held = flag.lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

TEST_F(Dispatcher, EndsATaskThatMeetsAPoisonedLockAndGoesOn) {
  CommandServices s = services();
  // With a single worker both tasks below share one thread, so the answer to the second shows that
  // the thread survived the first.
  s.worker_threads = 1;
  restart(s);
  poison(state->is_recording);
  ::testing::internal::CaptureStderr();
  auto poisoned = testing::invoke(*dispatcher, app, "pause_recording");
  auto after = testing::invoke(*dispatcher, app, "install_blackhole");
  // Waited for before the log is read, so that the poisoned task has had its turn by then.
  EXPECT_EQ(testing::answer_of(std::move(after)).error(), "BlackHole ist nur auf macOS verfügbar.");
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("PoisonError"), std::string::npos) << logged;
  // The task dropped its reply without answering.
  EXPECT_THROW(testing::answer_of(std::move(poisoned)), std::future_error);
  // This command takes the model lock, which isn't poisoned.
  EXPECT_TRUE(call("whisper_model_status").ok()) << "other tasks still run";
}

TEST_F(Dispatcher, AQuitDuringATranscriptionWaitsForItAndEndsTheDispatcherOnTheQuittingThread) {
  // As in the program: the application holds the invoke handler, a running task holds the
  // application, and at quit the owner lets go of both while the task still runs. Were the
  // dispatcher kept by the handler, it would outlive the quit and end on its own worker once
  // the task let go of the application, a thread that can't join itself.
  auto owner = std::make_shared<CommandDispatcher>(services());
  // Watches the dispatcher without keeping it alive, so expired() tells whether the owner's
  // pointer was the last one.
  std::weak_ptr<CommandDispatcher> dispatcher_alive = owner;
  std::promise<Result<json>> answered;
  auto answer = answered.get_future();
  auto holding_app = std::make_shared<testing::WindowedApp>();
  holding_app->manage(state);
  holding_app->manage(std::make_shared<InvokeHandler>(command_dispatcher(owner)));
  // A transcription holds the model until a little after the quit has begun.
  std::promise<void> taken, quitting;
  // Holds the model lock until 100 ms after quitting is set. The status task is thus still blocked
  // when the owner lets go, and the quit really has something to wait for.
  std::thread transcription([&, quit = quitting.get_future()] {
    auto model = state->whisper_model.lock();
    taken.set_value();
    quit.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  // The lock must be taken before the command is sent; otherwise the task could finish at once and
  // the test would prove nothing.
  taken.get_future().wait();
  CommandCall call{"whisper_model_status", json::object(), "main", holding_app,
                   [&](Result<json> a) { answered.set_value(std::move(a)); }};
  EXPECT_TRUE((*holding_app->state<InvokeHandler>())(call));
  // The order matters: the test gives up the application first, then starts the countdown, and
  // drops the dispatcher last, while the task is still waiting for the model.
  holding_app.reset();
  quitting.set_value();
  owner.reset();
  EXPECT_TRUE(dispatcher_alive.expired()) << "the dispatcher outlived its owner";
  // A wait of zero seconds: the answer must already be there when owner.reset() returns, which
  // shows that the destructor waited for the task.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the quit did not wait";
  transcription.join();
  EXPECT_TRUE(testing::answer_of(std::move(answer)).ok());
}

TEST_F(Dispatcher, EndsTheProcessWhenTheMainThreadMeetsAPoisonedLock) {
  // The fixture has threads running, and a plain fork would carry over only the calling one. The
  // threadsafe style starts the test program anew for the child and runs this test there from the
  // beginning.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Poisoned locks are treated differently by thread: on a worker only the task ends, as tested
  // above, but get_recording_state is answered on the calling thread, and there the process must
  // exit with 101. The lock is poisoned in the child alone. The sleep keeps the child from running
  // past the statement before the exit, and a child that outlasts it fails the test.
  EXPECT_EXIT(
      {
        poison(state->is_paused);
        (void)testing::invoke(*dispatcher, app, "get_recording_state");
        std::this_thread::sleep_for(std::chrono::minutes(1));
      },
      ::testing::ExitedWithCode(101), "PoisonError");
}

}  // namespace
}  // namespace vorblant
