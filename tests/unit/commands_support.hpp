#pragma once
// Stand-ins for the command tests: an application with windows, a private home folder, and
// calls through the dispatcher that can be awaited.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/command_dispatcher.hpp"
#include "lib/ordered_waits.hpp"
#include "platform/memory_audio_host.hpp"
#include "startup_fakes.hpp"
#include "test_scopes.hpp"

namespace vorblant::testing {

// A scripted input device with just a name (none: unreadable) and otherwise working defaults.
inline platform::MemoryDeviceSpec device_named(std::optional<std::string> name) {
  platform::MemoryDeviceSpec spec;
  spec.name = std::move(name);
  return spec;
}

// RecordingApp with windows by label: what was built and what was hidden.
class WindowedApp : public RecordingApp {
 public:
  Result<void> create_window(WindowSpec spec) override {
    std::lock_guard lock(windows_mutex_);
    if (fail_create) return err(*fail_create);
    if (windows_.count(spec.label)) return err("a window with label `" + spec.label + "` already exists");
    windows_[spec.label] = std::move(spec);
    return {};
  }
  Result<void> hide_window(const std::string& label) override {
    std::lock_guard lock(windows_mutex_);
    hidden_.push_back(label);
    return {};
  }
  bool has_window(const std::string& label) override {
    std::lock_guard lock(windows_mutex_);
    return windows_.count(label) > 0;
  }
  std::optional<WindowSpec> window(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? std::nullopt : std::optional<WindowSpec>(it->second);
  }
  std::vector<std::string> hidden() {
    std::lock_guard lock(windows_mutex_);
    return hidden_;
  }
  void add_main_window() {
    WindowSpec main;
    main.label = "main";
    (void)create_window(std::move(main));
  }

  std::optional<std::string> fail_create;

 private:
  std::mutex windows_mutex_;
  std::map<std::string, WindowSpec> windows_;
  std::vector<std::string> hidden_;
};

// A fresh, empty home folder for the test, with the temporary folder inside it; the data
// folder (~/.vorblant) follows HOME. Set before any thread of the test starts.
class PrivateHome {
 public:
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path recordings() const { return dir() / ".vorblant" / "recordings"; }
  std::filesystem::path transcripts() const { return dir() / ".vorblant" / "transcripts"; }
  std::filesystem::path models() const { return dir() / ".vorblant" / "models"; }
  std::filesystem::path tmp() const { return dir() / "tmp"; }

 private:
  static std::string created(const std::filesystem::path& folder) {
    std::filesystem::create_directory(folder);
    return folder.string();
  }

  test::TempDir dir_;
  test::ScopedEnv home_{"HOME", dir_.path().string()};
  test::ScopedEnv tmpdir_{"TMPDIR", created(tmp())};
};

// Calls a command through the dispatcher as the bridge does and hands back its answer later.
inline std::future<Result<nlohmann::json>> invoke(CommandDispatcher& dispatcher, std::shared_ptr<AppHandle> app,
                                                  std::string name, nlohmann::json args = nlohmann::json::object()) {
  auto promise = std::make_shared<std::promise<Result<nlohmann::json>>>();
  auto future = promise->get_future();
  CommandCall call{std::move(name), std::move(args), "main", std::move(app),
                   [promise](Result<nlohmann::json> answer) { promise->set_value(std::move(answer)); }};
  if (!dispatcher.dispatch(call)) promise->set_value(err("not handled by the dispatcher"));
  return future;
}

// The answer of a call, waited for; the test fails if none comes within a few minutes.
inline Result<nlohmann::json> answer_of(std::future<Result<nlohmann::json>> future) {
  if (future.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return err("no answer");
  }
  return future.get();
}

// A program's worth of command surroundings: a private home, an in-memory audio host with a
// default microphone, the AppState and an application with window "main", and a dispatcher.
class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    mic = host.add_device(device_named("Mikrofon"));
    host.set_default_device(mic);
    app->manage(state);
    app->manage(std::make_shared<OrderedWaits>());
    app->add_main_window();
    dispatcher = std::make_unique<CommandDispatcher>(services());
  }

  // Stand-ins everywhere; nothing listens at the release and model addresses.
  CommandServices services() {
    CommandServices s;
    s.audio_host = &host;
    s.http = platform::make_http_client();
    s.open_uri = [this](const std::string& uri) -> Result<void> {
      std::lock_guard lock(opened_mutex);
      opened.push_back(uri);
      return {};
    };
    s.releases = {"http://127.0.0.1:9", "morvek"};
    s.downloads.host = "http://127.0.0.1:9";
    s.downloads.account = "acct";
    s.app_document_script = DocumentScript{"https://app.vorblant.test", "void 0;"};
    return s;
  }

  void restart(CommandServices s) {
    dispatcher.reset();
    dispatcher = std::make_unique<CommandDispatcher>(std::move(s));
  }

  Result<nlohmann::json> call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return answer_of(invoke(*dispatcher, app, std::move(name), std::move(args)));
  }

  // The error text of a call that must fail.
  std::string failure(std::string name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = call(name, std::move(args));
    if (answer.ok()) {
      ADD_FAILURE() << name << " succeeded with " << answer->dump();
      return {};
    }
    return answer.error();
  }

  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : app->events()) names.push_back(e.first);
    return names;
  }

  PrivateHome home;
  platform::MemoryAudioHost host;
  int mic = -1;
  SharedAppState state = std::make_shared<AppState>(whisper::WhisperModelState{"medium", std::nullopt});
  std::shared_ptr<WindowedApp> app = std::make_shared<WindowedApp>();
  std::mutex opened_mutex;
  std::vector<std::string> opened;
  std::unique_ptr<CommandDispatcher> dispatcher;
};

}  // namespace vorblant::testing
