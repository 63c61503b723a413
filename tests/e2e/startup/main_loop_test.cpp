// A real App's main loop under Xvfb with the program's pieces: the order of answers through
// the App's own queue, and what the App lets go of once its loop has ended while the process
// still finishes a transcription.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/app_state.hpp"
#include "lib/command_dispatcher.hpp"
#include "lib/ordered_waits.hpp"
#include "platform/memory_audio_host.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/global_shortcut_x11.hpp"
#include "startup_fakes.hpp"

namespace vorblant {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using testing::FlagHolder;

void use_test_display() {
  std::ifstream in(std::string(VB_BINARY_DIR) + "/xvfb/display");
  if (std::string display; in >> display) setenv("DISPLAY", display.c_str(), 1);
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server";
}

shell::Context program_context() { return shell::generate_context(shell::compiled_in_assets()); }

// An answer that had to wait for the recording flag reaches the page through the App's queue;
// an immediate call made meanwhile must not be answered before it.
struct Answers {
  std::thread::id main_thread = std::this_thread::get_id();
  std::vector<std::string> order;          // main thread only
  std::atomic<bool> waited_one_sent{false};  // the waiting answer has been handed to the main loop

  // A reply that reaches the page as the bridge's does: given on the main thread right away,
  // from any other thread through the App's queue.
  CommandReply reply(const std::shared_ptr<shell::App>& app, std::string name) {
    return [this, weak = std::weak_ptr<shell::App>(app), name](Result<json> answer) {
      EXPECT_TRUE(answer.ok()) << name << ": " << answer.error();
      auto app = weak.lock();
      if (!app) return;
      auto deliver = [this, weak, name] {
        order.push_back(name);
        if (auto a = weak.lock(); a && order.size() == 2) a->quit();
      };
      if (std::this_thread::get_id() == main_thread) {
        deliver();
      } else {
        app->run_on_main_thread(deliver);
        waited_one_sent = true;
      }
    };
  }
};

TEST(OrderOfAnswers, AnImmediateAnswerWaitsForOneStillOnItsWayThroughTheMainLoop) {
  use_test_display();
  auto state = std::make_shared<AppState>(whisper::WhisperModelState{"medium", std::nullopt});
  auto waits = std::make_shared<OrderedWaits>();
  platform::MemoryAudioHost host;
  CommandServices services;
  services.audio_host = &host;
  services.app_document_script = DocumentScript{};
  auto dispatcher = std::make_shared<CommandDispatcher>(std::move(services));
  Answers answers;
  std::weak_ptr<shell::App> weak_app;

  shell::Builder builder;
  builder.manage(state).manage(waits).invoke_handler(command_dispatcher(dispatcher));
  // All of it in one turn of the main loop, as calls from a page arrive.
  builder.setup([&](AppHandle&) -> Result<void> {
    auto app = weak_app.lock();
    FlagHolder stop(*state);
    CommandCall waiting{"get_recording_state", json::object(), "app", app, answers.reply(app, "waited")};
    EXPECT_TRUE(dispatcher->dispatch(waiting));
    EXPECT_EQ(waits->queued(), 1);
    stop.let_go(true);
    // The waiting answer is in the App's queue; give its job every chance to count itself
    // done before the next call comes. Only the main loop may do that.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!answers.waited_one_sent && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(answers.waited_one_sent) << "the waiting answer never came";
    const auto settle = Clock::now() + std::chrono::milliseconds(500);
    while (waits->queued() > 0 && Clock::now() < settle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CommandCall immediate{"system_audio_method", json::object(), "app", app, answers.reply(app, "immediate")};
    EXPECT_TRUE(dispatcher->dispatch(immediate));
    return {};
  });
  auto app = builder.build(program_context());
  ASSERT_TRUE(app.ok()) << app.error();
  weak_app = *app;
  // A loop without windows ends only when told; should the answers never come, it ends anyway.
  std::promise<void> ended;
  std::thread watchdog([weak = weak_app, ended = ended.get_future()] {
    if (ended.wait_for(std::chrono::minutes(1)) == std::future_status::timeout) {
      if (auto a = weak.lock()) a->quit();
    }
  });
  auto ran = (*app)->run();
  ended.set_value();
  watchdog.join();
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(answers.order, (std::vector<std::string>{"waited", "immediate"}));
}

TEST(QuitDuringATranscription, TheGlobalShortcutIsFreeForANewStartOnceTheLoopHasEnded) {
  use_test_display();
  const shell::Accelerator super_shift_r{shell::Accelerator::kSuper | shell::Accelerator::kShift, "r"};
  shell::Builder builder;
  builder.global_shortcut_service([](AppHandle&, const std::string&, ShortcutState) {},
                                  []() -> Result<std::unique_ptr<shell::ShortcutBackend>> {
                                    auto backend = shell::X11ShortcutBackend::open();
                                    if (!backend) return err(backend.error());
                                    return std::unique_ptr<shell::ShortcutBackend>(std::move(*backend));
                                  });
  builder.setup([](AppHandle& app) -> Result<void> {
    if (auto registered = app.register_shortcut("Super+Shift+R"); !registered) return registered;
    dynamic_cast<shell::App&>(app).quit();
    return {};
  });
  auto app = builder.build(program_context());
  ASSERT_TRUE(app.ok()) << app.error();
  auto ran = (*app)->run();
  ASSERT_TRUE(ran.ok()) << ran.error();
  // The App lives on, as it does while a task that holds it finishes.
  auto next_start = shell::X11ShortcutBackend::open();
  ASSERT_TRUE(next_start) << next_start.error();
  auto taken = (*next_start)->grab(super_shift_r, [](ShortcutState) {});
  EXPECT_TRUE(taken) << taken.error();
}

}  // namespace
}  // namespace vorblant
