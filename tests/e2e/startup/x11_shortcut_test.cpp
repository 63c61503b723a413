// The X11 key grab against a real X server (Xvfb), keys pressed with xdotool.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/global_shortcut_x11.hpp"

namespace vorblant::shell {
namespace {

const Accelerator kSuperShiftR{Accelerator::kSuper | Accelerator::kShift, "r"};

void xdotool(const std::string& args) {
  const std::string command = "xdotool " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Runs the default main context until `done` holds; false after a minute without it.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class X11Shortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    // The display of the "xvfb" test fixture.
    std::ifstream in(std::string(VB_BINARY_DIR) + "/xvfb/display");
    if (std::string display; in >> display) setenv("DISPLAY", display.c_str(), 1);
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server";
    auto opened = X11ShortcutBackend::open();
    ASSERT_TRUE(opened) << opened.error();
    shortcuts = std::move(*opened);
    auto grabbed = shortcuts->grab(kSuperShiftR, [this](ShortcutState s) { seen.push_back(s); });
    ASSERT_TRUE(grabbed) << grabbed.error();
  }

  size_t count(ShortcutState s) const { return std::count(seen.begin(), seen.end(), s); }
  // Presses the shortcut and waits for its release, so every event caused by keys sent before
  // it has arrived too (one connection delivers in order).
  void press_and_settle() {
    const size_t releases = count(ShortcutState::Released);
    xdotool("key super+shift+r");
    ASSERT_TRUE(pump_until([&] { return count(ShortcutState::Released) > releases; }));
  }

  std::unique_ptr<X11ShortcutBackend> shortcuts;
  std::vector<ShortcutState> seen;
};

TEST_F(X11Shortcut, APressIsReportedAndThenItsRelease) {
  press_and_settle();
  EXPECT_EQ(seen, (std::vector{ShortcutState::Pressed, ShortcutState::Released}));
}

TEST_F(X11Shortcut, TheLockKeysDoNotMatter) {
  for (const char* locks : {"Caps_Lock", "Num_Lock", "Caps_Lock Num_Lock"}) {
    seen.clear();
    xdotool(std::string("key ") + locks);
    press_and_settle();
    xdotool(std::string("key ") + locks);
    EXPECT_EQ(count(ShortcutState::Pressed), 1u) << locks;
  }
}

TEST_F(X11Shortcut, AKeyHeldDownIsOnePress) {
  // Longer than the server's auto-repeat delay, so the key repeats while held.
  xdotool("keydown super+shift+r sleep 1.5 keyup r sleep 0.1 keyup super+shift");
  ASSERT_TRUE(pump_until([&] { return count(ShortcutState::Released) == 1; }));
  press_and_settle();
  EXPECT_EQ(count(ShortcutState::Pressed), 2u);
  EXPECT_EQ(count(ShortcutState::Released), 2u);
}

TEST_F(X11Shortcut, OtherCombinationsAreNotReported) {
  xdotool("key super+r shift+r ctrl+shift+r super+shift+t r");
  press_and_settle();
  EXPECT_EQ(count(ShortcutState::Pressed), 1u);
}

TEST_F(X11Shortcut, AGrabHeldByAnotherClientFailsUntilItIsLetGo) {
  auto other = X11ShortcutBackend::open();
  ASSERT_TRUE(other) << other.error();
  auto refused = (*other)->grab(kSuperShiftR, [](ShortcutState) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the global shortcut Super+Shift+R is already registered by another application");
  EXPECT_FALSE((*other)->is_grabbed(kSuperShiftR));

  ASSERT_TRUE(shortcuts->ungrab(kSuperShiftR));
  auto taken = (*other)->grab(kSuperShiftR, [](ShortcutState) {});
  EXPECT_TRUE(taken) << taken.error();
}

TEST_F(X11Shortcut, OneCombinationIsRegisteredOnce) {
  EXPECT_TRUE(shortcuts->is_grabbed(kSuperShiftR));
  EXPECT_FALSE(shortcuts->grab(kSuperShiftR, [](ShortcutState) {}));
  EXPECT_FALSE(shortcuts->grab(Accelerator{Accelerator::kSuper, "NoSuchKey"}, [](ShortcutState) {}));
}

}  // namespace
}  // namespace vorblant::shell
