/*
 * Simulates a sound system in memory: devices are scripted records in a shared MemoryHostState,
 * and audio arrives only when a caller pushes it. A MemoryDevice looks its record up by id for
 * configuration and build requests, so changes made through the host reach handles already given
 * out. build_input_stream makes a MemoryStream, lists it in the shared state and wraps it in a
 * MemoryInputStream, whose destruction shuts the stream down. Pushed items go into a queue, from
 * which the stream's own thread takes them and runs the callbacks. The host state and each stream
 * have separate mutexes.
 */
#include "platform/memory_audio_host.hpp"

#include <algorithm>
#include <utility>

namespace vorblant::platform {

struct MemoryHostState {
  struct Device {
    int id;
    MemoryDeviceSpec spec;
    // A removed device keeps its entry with this flag cleared, because add_device takes the next
    // id from the vector's size and erasing entries would make ids repeat.
    bool present = true;
  };
  mutable std::mutex mutex;
  std::vector<Device> devices;
  std::optional<int> default_id;
  std::optional<int> output_monitor_id;
  std::optional<std::string> enumeration_error;
  // Shared ownership keeps a stream's counters readable after its MemoryInputStream is gone.
  std::vector<std::shared_ptr<MemoryStream>> streams;
  size_t enumerations = 0;

  // The device's current answers; none once it has vanished.
  std::optional<MemoryDeviceSpec> spec_of(int id) const {
    // The spec is returned as a copy, so callers can read it after the lock is released even if
    // update_device replaces the original.
    std::lock_guard g(mutex);
    for (const auto& d : devices) {
      if (d.id == id && d.present) return d.spec;
    }
    return std::nullopt;
  }
};

class MemoryInputStream : public InputStream {
 public:
  MemoryInputStream(std::shared_ptr<MemoryStream> stream, std::shared_ptr<MemoryHostState> state,
                    int device_id)
      : stream_(std::move(stream)), state_(std::move(state)), device_id_(device_id) {}
  ~MemoryInputStream() override { stream_->shut_down(); }

  Result<void> play() override { return request(true); }
  Result<void> pause() override { return request(false); }

 private:
  // The device is checked first, so a removed one gives kStreamDeviceGone even if the stream has
  // ended as well. spec_of releases the host's mutex before the stream's is taken, so the two are
  // not held together.
  Result<void> request(bool playing) {
    const auto spec = state_->spec_of(device_id_);
    if (!spec) return err(audio_error::kStreamDeviceGone);
    const auto& failure = playing ? spec->play_error : spec->pause_error;
    if (failure) return err(*failure);
    std::lock_guard g(stream_->mutex_);
    if (stream_->ended_) return err(audio_error::backend("the stream has ended"));
    if (stream_->alive_) {
      stream_->playing_ = playing;
      // Repeated requests count too, even when playing_ does not change; those that failed above
      // do not.
      ++(playing ? stream_->play_requests_ : stream_->pause_requests_);
    }
    return {};
  }

  std::shared_ptr<MemoryStream> stream_;
  std::shared_ptr<MemoryHostState> state_;
  int device_id_;
};

class MemoryDevice : public AudioDevice {
 public:
  // The name and the monitor flag are fixed when the handle is made. After update_device, only
  // newly made handles show new values for these two.
  MemoryDevice(std::shared_ptr<MemoryHostState> state, int id, const MemoryDeviceSpec& spec)
      : state_(std::move(state)), id_(id), name_(spec.name), monitors_output_(spec.monitors_output) {}

  std::optional<std::string> name() const override {
    if (!name_) return std::nullopt;
    return utf8_lossy(*name_);
  }

  Result<StreamConfig> default_input_config() const override {
    const auto spec = state_->spec_of(id_);
    if (!spec) return err(audio_error::kDeviceGone);
    if (spec->config_error) return err(*spec->config_error);
    return spec->config;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                          DataCallback on_data,
                                                          ErrorCallback on_error) const override;

  std::string id() const override { return std::to_string(id_); }

  bool monitors_output() const override { return monitors_output_; }

 private:
  std::shared_ptr<MemoryHostState> state_;
  int id_;
  std::optional<std::string> name_;
  bool monitors_output_;
};

// thread_ is declared last in the class, so the mutex, queue and flags exist before run starts
// using them. Keep it last.
MemoryStream::MemoryStream(std::string device_name, int device_id, StreamConfig config,
                           DataCallback on_data, ErrorCallback on_error)
    : device_name_(std::move(device_name)),
      device_id_(device_id),
      config_(config),
      on_data_(std::move(on_data)),
      on_error_(std::move(on_error)),
      thread_([this] { run(); }) {}

void MemoryStream::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || !alive_; });
    if (queue_.empty()) return;  // destroyed and everything captured delivered
    Item item = std::move(queue_.front());
    queue_.pop_front();
    // Covers the time when the item has left the queue but its callback still runs; without it
    // wait_delivered would return too early.
    busy_ = true;
    // Callbacks run unlocked, so they may call push or playing on this stream without a deadlock.
    lock.unlock();
    std::optional<std::string> ended;
    if (item.error) {
      on_error_(*item.error);
    } else {
      // As a real stream does: a data callback that throws ends the stream with an error.
      try {
        on_data_(std::span<const float>(item.block));
      } catch (...) {
        ended = audio_error::from_exception(std::current_exception());
        on_error_(*ended);
      }
    }
    lock.lock();
    busy_ = false;
    ++delivered_;
    // If the first of three queued blocks throws, the other two are dropped here and delivered_
    // rises by one. Emptying the queue also lets wait_delivered finish.
    if (ended) {
      ended_ = true;
      playing_ = false;
      queue_.clear();
    }
    changed_.notify_all();
  }
}

// Wakes run, which still delivers what is queued, and waits for it to end. It must not be reached
// from one of the stream's own callbacks, since the thread would then join itself.
void MemoryStream::shut_down() {
  {
    std::lock_guard g(mutex_);
    if (!alive_) return;
    alive_ = false;
    playing_ = false;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  // After the join no thread uses the callbacks. Clearing them releases what they captured,
  // although the host's list still holds the stream.
  on_data_ = nullptr;
  on_error_ = nullptr;
}

bool MemoryStream::push(std::span<const float> block) {
  {
    std::lock_guard g(mutex_);
    // playing_ is tested only on entry, so blocks accepted before a pause are still delivered
    // after it.
    if (!alive_ || !playing_ || ended_) return false;
    queue_.push_back(Item{std::vector<float>(block.begin(), block.end()), std::nullopt});
  }
  // run and wait_delivered wait on the same condition variable for different things; notify_one
  // could wake the wrong one and leave the block lying.
  changed_.notify_all();
  return true;
}

bool MemoryStream::push_error(std::string text) {
  {
    std::lock_guard g(mutex_);
    // Unlike push, this accepts a paused or ended stream.
    if (!alive_) return false;
    queue_.push_back(Item{{}, std::move(text)});
  }
  changed_.notify_all();
  return true;
}

// Calling this from a callback would wait forever, because busy_ stays true until that callback
// returns.
void MemoryStream::wait_delivered() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::string MemoryStream::device_name() const { return device_name_; }
int MemoryStream::device_id() const { return device_id_; }
StreamConfig MemoryStream::config() const { return config_; }
bool MemoryStream::playing() const {
  std::lock_guard g(mutex_);
  return playing_;
}
bool MemoryStream::alive() const {
  std::lock_guard g(mutex_);
  return alive_;
}
int MemoryStream::play_requests() const {
  std::lock_guard g(mutex_);
  return play_requests_;
}
int MemoryStream::pause_requests() const {
  std::lock_guard g(mutex_);
  return pause_requests_;
}
size_t MemoryStream::blocks_delivered() const {
  std::lock_guard g(mutex_);
  return delivered_;
}

Result<std::unique_ptr<InputStream>> MemoryDevice::build_input_stream(
    const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) const {
  const auto spec = state_->spec_of(id_);
  if (!spec) return err(audio_error::kDeviceGone);
  if (spec->build_error) return err(*spec->build_error);
  if (config.channels == 0 || config.sample_rate == 0) return err(audio_error::kConfigNotSupported);
  // make_shared can't reach the private constructor, but MemoryDevice can as a friend. The stream
  // starts idle and drops blocks until play.
  std::shared_ptr<MemoryStream> stream(
      new MemoryStream(name_.value_or(""), id_, config, std::move(on_data), std::move(on_error)));
  {
    std::lock_guard g(state_->mutex);
    state_->streams.push_back(stream);
  }
  return std::unique_ptr<InputStream>(new MemoryInputStream(stream, state_, id_));
}

MemoryAudioHost::MemoryAudioHost() : state_(std::make_shared<MemoryHostState>()) {}

MemoryAudioHost::~MemoryAudioHost() = default;

int MemoryAudioHost::add_device(MemoryDeviceSpec spec) {
  std::lock_guard g(state_->mutex);
  // The id is the index in the vector: the first device gets 0, the third 2.
  const int id = static_cast<int>(state_->devices.size());
  state_->devices.push_back(MemoryHostState::Device{id, std::move(spec)});
  return id;
}

void MemoryAudioHost::remove_device(int id) {
  std::lock_guard g(state_->mutex);
  for (auto& d : state_->devices) {
    if (d.id == id) d.present = false;
  }
}

void MemoryAudioHost::update_device(int id, MemoryDeviceSpec spec) {
  std::lock_guard g(state_->mutex);
  for (auto& d : state_->devices) {
    if (d.id == id) d.spec = std::move(spec);
  }
}

void MemoryAudioHost::set_default_device(std::optional<int> id) {
  std::lock_guard g(state_->mutex);
  state_->default_id = id;
}

void MemoryAudioHost::set_default_output_monitor(std::optional<int> id) {
  std::lock_guard g(state_->mutex);
  state_->output_monitor_id = id;
}

void MemoryAudioHost::fail_enumeration(std::optional<std::string> description) {
  std::lock_guard g(state_->mutex);
  state_->enumeration_error = std::move(description);
}

std::vector<std::shared_ptr<MemoryStream>> MemoryAudioHost::streams() const {
  std::lock_guard g(state_->mutex);
  return state_->streams;
}

size_t MemoryAudioHost::live_streams() const {
  // Works on a copy of the list, so the host's mutex is free while each stream's own is taken.
  const auto all = streams();
  return static_cast<size_t>(
      std::count_if(all.begin(), all.end(), [](const auto& s) { return s->alive(); }));
}

size_t MemoryAudioHost::enumerations() const {
  std::lock_guard g(state_->mutex);
  return state_->enumerations;
}

Result<DeviceList> MemoryAudioHost::input_devices() {
  std::lock_guard g(state_->mutex);
  // Counted before the failure check, so failed enumerations count as well.
  ++state_->enumerations;
  if (state_->enumeration_error) return err(audio_error::backend(*state_->enumeration_error));
  DeviceList list;
  for (const auto& d : state_->devices) {
    // The state mutex is held here and can't be taken twice, so the MemoryDevice constructor must
    // not call spec_of.
    if (d.present) list.push_back(std::make_unique<MemoryDevice>(state_, d.id, d.spec));
  }
  return list;
}

std::unique_ptr<AudioDevice> MemoryAudioHost::default_input_device() {
  std::lock_guard g(state_->mutex);
  return present_device(state_->default_id);
}

std::unique_ptr<AudioDevice> MemoryAudioHost::default_output_monitor() {
  std::lock_guard g(state_->mutex);
  return present_device(state_->output_monitor_id);
}

// An id that was removed or never added gives null, just as no id does.
std::unique_ptr<AudioDevice> MemoryAudioHost::present_device(std::optional<int> id) const {
  if (!id) return nullptr;
  for (const auto& d : state_->devices) {
    if (d.id == *id && d.present) return std::make_unique<MemoryDevice>(state_, d.id, d.spec);
  }
  return nullptr;
}

}  // namespace vorblant::platform
