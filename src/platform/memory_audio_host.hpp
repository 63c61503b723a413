#pragma once
// An audio host that lives in memory, for tests: scripted devices (also with unreadable names),
// their configurations, a failure at any step, and streams through which a test pushes blocks
// and stream errors. Each stream delivers on a thread of its own, like a real one.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_host.hpp"

namespace vorblant::platform {

struct MemoryHostState;

// What a scripted device answers. An error text set here makes that step fail with it.
struct MemoryDeviceSpec {
  std::optional<std::string> name;  // none: the name is unreadable
  StreamConfig config{2, 48000};
  std::optional<std::string> config_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  std::optional<std::string> pause_error;
  bool monitors_output = false;
};

// The test's handle on one built stream.
class MemoryStream {
 public:
  // Captures a block: when the stream is playing, it is delivered on the stream's thread and
  // true is returned; otherwise it is dropped (a paused or destroyed device captures nothing).
  // A data callback that throws ends the stream, as it ends a real one: the error callback
  // gets the text, later blocks are dropped, and play and pause fail.
  bool push(std::span<const float> block);
  // Delivers a stream error through the error callback, whatever the state.
  bool push_error(std::string text);
  // Waits until everything pushed so far has gone through the callbacks.
  void wait_delivered();

  std::string device_name() const;  // "" for a device without a readable name
  int device_id() const;  // the id of the device it was built on, as add_device answered it
  StreamConfig config() const;
  bool playing() const;
  bool alive() const;  // false once the owner destroyed the stream
  int play_requests() const;
  int pause_requests() const;
  // Calls of the data and error callbacks so far.
  size_t blocks_delivered() const;

 private:
  friend class MemoryInputStream;
  friend class MemoryDevice;
  struct Item {
    std::vector<float> block;
    std::optional<std::string> error;
  };
  MemoryStream(std::string device_name, int device_id, StreamConfig config, DataCallback on_data,
               ErrorCallback on_error);
  void run();
  void shut_down();

  const std::string device_name_;
  const int device_id_;
  const StreamConfig config_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  bool busy_ = false;
  bool playing_ = false;
  bool alive_ = true;
  bool ended_ = false;  // by a data callback that threw
  int play_requests_ = 0;
  int pause_requests_ = 0;
  size_t delivered_ = 0;
  std::thread thread_;
};

class MemoryAudioHost : public AudioHost {
 public:
  MemoryAudioHost();
  ~MemoryAudioHost() override;

  // Adds a device at the end of the enumeration order; returns its id, which is also its
  // identity in this sound system (AudioDevice::id answers it as decimal text).
  int add_device(MemoryDeviceSpec spec);
  // The device vanishes: later enumerations don't list it, and devices already handed out
  // answer as unplugged ones do.
  void remove_device(int id);
  // Changes what a device answers from now on.
  void update_device(int id, MemoryDeviceSpec spec);
  void set_default_device(std::optional<int> id);
  // The device that monitors the default output; none: no output at all.
  void set_default_output_monitor(std::optional<int> id);
  // Makes every enumeration fail with the layer's backend text around `description`.
  void fail_enumeration(std::optional<std::string> description);

  // The streams built so far, in build order (also destroyed ones).
  std::vector<std::shared_ptr<MemoryStream>> streams() const;
  size_t live_streams() const;
  size_t enumerations() const;

  Result<DeviceList> input_devices() override;
  std::unique_ptr<AudioDevice> default_input_device() override;
  std::unique_ptr<AudioDevice> default_output_monitor() override;

 private:
  // The device with that id while it is plugged in (mutex held).
  std::unique_ptr<AudioDevice> present_device(std::optional<int> id) const;

  std::shared_ptr<MemoryHostState> state_;
};

}  // namespace vorblant::platform
