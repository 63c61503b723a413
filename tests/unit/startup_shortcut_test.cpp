/*
 * Drives handle_global_shortcut with a fake application and checks which events go out, in which
 * order and from which thread. The handler gets only the application, so the recording state and
 * the queue of waits have to be registered there first. With the recording flag free and nothing
 * queued, a press has sent its event by the time the call returns. Otherwise it joins the queue,
 * and a test must wait for events before it reads them.
 */
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/app_state.hpp"
#include "lib/ordered_waits.hpp"
#include "lib/shortcut.hpp"
#include "startup_fakes.hpp"

namespace vorblant {
namespace {

using testing::FlagHolder;
using testing::RecordingApp;

// The fixture keeps its own pointers to what it registers, so a test can change the flag or read
// the queue while the handler finds the same objects through the application.
struct Fixture {
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  SharedAppState state = std::make_shared<AppState>(whisper::WhisperModelState{"medium", std::nullopt});
  std::shared_ptr<OrderedWaits> waits = std::make_shared<OrderedWaits>();

  Fixture() {
    app->manage(state);
    app->manage(waits);
  }
  void press() { handle_global_shortcut(app, "super+shift+KeyR", ShortcutState::Pressed); }
  void release() { handle_global_shortcut(app, "super+shift+KeyR", ShortcutState::Released); }
  std::vector<std::string> sent() {
    std::vector<std::string> names;
    for (const auto& e : app->events()) names.push_back(e.first);
    return names;
  }
};

const std::string kStart = "shortcut-start-recording";
const std::string kStop = "shortcut-stop-recording";

TEST(GlobalShortcut, APressSendsTheEventThatMatchesTheRecordingFlag) {
  Fixture f;
  f.press();
  *f.state->is_recording.lock() = true;
  *f.state->is_paused.lock() = true;
  // A paused recording still counts as recording: only is_recording decides, so this press asks to
  // stop.
  f.press();
  *f.state->is_recording.lock() = false;
  f.press();
  EXPECT_EQ(f.sent(), (std::vector{kStart, kStop, kStart}));
  for (const auto& e : f.app->events()) EXPECT_TRUE(e.second.is_null());
}

TEST(GlobalShortcut, AReleaseSendsNothing) {
  Fixture f;
  f.release();
  EXPECT_TRUE(f.sent().empty());
}

TEST(GlobalShortcut, TwoPressesBeforeTheFlagChangesBothAskToStart) {
  Fixture f;
  f.press();
  f.press();
  EXPECT_EQ(f.sent(), (std::vector{kStart, kStart}));
}

TEST(GlobalShortcut, APressDuringAStopWaitsOffTheCallingThreadAndKeepsItsOrder) {
  Fixture f;
  *f.state->is_recording.lock() = true;
  FlagHolder stop(*f.state);
  // Both presses return while the flag is held; the second one finds nothing in its way
  // but must still come after the first.
  f.press();
  f.press();
  EXPECT_TRUE(f.sent().empty());
  // The second press is counted too: it queues behind the first instead of trying the flag itself.
  EXPECT_EQ(f.waits->queued(), 2);
  stop.let_go(false);
  ASSERT_TRUE(f.app->wait_for_events(2));
  f.press();
  ASSERT_TRUE(f.app->wait_for_events(3));
  EXPECT_EQ(f.sent(), (std::vector{kStart, kStart, kStart}));
}

TEST(GlobalShortcut, APressQueuedBehindAWaitingAnswerWaitsEvenWithTheFlagFree) {
  Fixture f;
  std::promise<void> answered;
  std::promise<void> go_on;
  auto go = go_on.get_future().share();
  // The first callable reports that nothing could be done at once, so the second one is queued and
  // blocks there until go_on is set.
  f.waits->run(f.app, [] { return false; }, [&, go] {
    go.wait();
    answered.set_value();
  });
  f.press();
  EXPECT_TRUE(f.sent().empty());
  EXPECT_EQ(f.waits->queued(), 2);
  go_on.set_value();
  ASSERT_TRUE(f.app->wait_for_events(1));
  // A zero timeout only looks: the earlier answer must already have finished when the press's
  // event is seen.
  EXPECT_EQ(answered.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(f.sent(), std::vector{kStart});
}

TEST(GlobalShortcut, APressThatWaitedMayLetGoOfTheApplicationLast) {
  // Once the program has let go of the application, the press that waited for a stop holds
  // it alone, and through its managed state the helper thread's own waits.
  std::promise<std::thread::id> ended;
  auto ended_on = ended.get_future();
  // No Fixture here, since its members would keep the application and the queue alive past the
  // inner block.
  auto state = std::make_shared<AppState>(whisper::WhisperModelState{"medium", std::nullopt});
  *state->is_recording.lock() = true;
  FlagHolder stop(*state);
  {
    auto app = std::make_shared<RecordingApp>();
    app->manage(state);
    // The deleter reports the thread that destroyed the queue.
    app->manage(std::shared_ptr<OrderedWaits>(new OrderedWaits, [&ended](OrderedWaits* waits) {
      delete waits;
      ended.set_value(std::this_thread::get_id());
    }));
    handle_global_shortcut(app, "Super+Shift+R", ShortcutState::Pressed);
  }
  stop.let_go(false);
  // get() blocks until the deleter has run.
  EXPECT_NE(ended_on.get(), std::this_thread::get_id());
}

TEST(GlobalShortcutDeathTest, APoisonedFlagEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Fixture f;
        try {
          // The exception unwinds through this lock, which leaves the flag poisoned for the press
          // that follows.
          auto lock = f.state->is_recording.lock();
          throw std::runtime_error("a command failed while holding the flag");
        } catch (const std::runtime_error&) {
        }
        f.press();
      },
      ::testing::ExitedWithCode(101), "PoisonError");
}

}  // namespace
}  // namespace vorblant
