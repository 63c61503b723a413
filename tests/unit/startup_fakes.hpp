#pragma once
// An application handle that keeps the events it is given and serves managed state from a map,
// and a stop's hold on the recording flag.
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "lib/app_state.hpp"
#include "platform/app_handle.hpp"

namespace vorblant::testing {

class RecordingApp : public AppHandle {
 public:
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    states_[std::type_index(typeid(T))] = std::move(value);
  }

  Result<void> emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    changed_.notify_all();
    return {};
  }
  Result<void> create_window(WindowSpec spec) override {
    calls.push_back("create_window " + spec.label);
    windows.push_back(spec);
    return window_result;
  }
  Result<void> register_shortcut(const std::string& shortcut) override {
    calls.push_back("register_shortcut " + shortcut);
    return shortcut_result;
  }
  Result<std::filesystem::path> app_data_dir() override { return data_dir; }
  Result<void> hide_window(const std::string&) override { return err("no windows here"); }
  bool has_window(const std::string&) override { return false; }

  // What the setup hook meets, and what it did.
  Result<void> shortcut_result;
  Result<void> window_result;
  Result<std::filesystem::path> data_dir = std::filesystem::path("/data/com.morvek.vorblant-desktop");
  std::vector<std::string> calls;
  std::vector<WindowSpec> windows;

  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until `count` events have been sent; false when they don't come within a minute.
  bool wait_for_events(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return events_.size() >= count; });
  }

 protected:
  std::shared_ptr<void> managed_state(std::type_index type) override {
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// Holds is_recording on a thread of its own, the way stop_recording does during a
// transcription, until told to let go; then leaves the flag as given.
class FlagHolder {
 public:
  explicit FlagHolder(AppState& state) {
    std::promise<void> taken;
    auto taken_future = taken.get_future();
    thread_ = std::thread([&state, this, taken = std::move(taken)]() mutable {
      auto lock = state.is_recording.lock();
      taken.set_value();
      *lock = leave_.get_future().get();
    });
    taken_future.wait();
  }
  void let_go(bool flag) {
    leave_.set_value(flag);
    thread_.join();
  }

 private:
  std::promise<bool> leave_;
  std::thread thread_;
};

}  // namespace vorblant::testing
