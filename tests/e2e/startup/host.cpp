// The program's own start-up, with window "app" opened on the address given as the only
// argument (as navigate_to_app opens it) and no commands of its own, so the bridge's calls
// fail harmlessly. The recording flag is driven from standard input, one line each:
//   set 0|1       sets the flag
//   hold          holds the flag on a thread of its own, as a running stop does
//   release 0|1   lets go of it, leaving the given value
// Each line is acknowledged on standard output with "done <word>".
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lib/app_state.hpp"
#include "lib/bridge_injection.hpp"
#include "lib/navigation.hpp"
#include "run.hpp"

namespace {

using namespace vorblant;

class FlagHold {
 public:
  void take(AppState& state) {
    std::promise<void> taken;
    auto taken_future = taken.get_future();
    leave_.emplace();
    thread_ = std::thread([&state, taken = std::move(taken), leave = leave_->get_future()]() mutable {
      auto lock = state.is_recording.lock();
      taken.set_value();
      *lock = leave.get();
    });
    taken_future.wait();
  }
  void let_go(bool recording) {
    if (!leave_) return;
    leave_->set_value(recording);
    thread_.join();
    leave_.reset();
  }

 private:
  std::optional<std::promise<bool>> leave_;
  std::thread thread_;
};

void drive_flag(SharedAppState state) {
  FlagHold hold;
  std::string word;
  while (std::cin >> word) {
    if (word == "set" || word == "release") {
      int value = 0;
      std::cin >> value;
      if (word == "set") {
        *state->is_recording.lock() = value != 0;
      } else {
        hold.let_go(value != 0);
      }
    } else if (word == "hold") {
      hold.take(*state);
    } else {
      continue;
    }
    std::printf("done %s\n", word.c_str());
    std::fflush(stdout);
  }
  hold.let_go(false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string url = argv[1];
  StartupOptions options;
  options.invoke_handler = [](CommandCall&) { return false; };
  options.after_setup = [url](AppHandle& app) -> Result<void> {
    std::thread(drive_flag, app.state<AppState>()).detach();
    return navigate_to_app(app, url, inject_bridge_on_page_load());
  };
  return run_with(std::move(options));
}
