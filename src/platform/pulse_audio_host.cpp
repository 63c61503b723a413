#include "platform/pulse_audio_host.hpp"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

namespace vorblant::platform {
namespace {

constexpr const char* kClientName = "Vorblant Desktop";
constexpr pa_usec_t kBlockUsec = 20000;  // one data callback every 20 ms

// A connection to the server with a main loop thread of its own. Every query gets a fresh one,
// so a restarted server or a plugged device is seen at once; every stream gets one too, which
// gives each stream its own audio thread.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  Result<void> open(const std::optional<std::string>& server) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return err(audio_error::backend("cannot create a main loop"));
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
    if (!context_) return err(audio_error::backend("cannot create a context"));
    pa_context_set_state_callback(context_, &Connection::on_state, loop_);
    if (pa_threaded_mainloop_start(loop_) < 0)
      return err(audio_error::backend("cannot start a main loop"));
    started_ = true;
    Lock lock(*this);
    if (pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
      return err(audio_error::backend(pa_strerror(pa_context_errno(context_))));
    }
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state)) {
        return err(audio_error::backend(pa_strerror(pa_context_errno(context_))));
      }
      pa_threaded_mainloop_wait(loop_);
    }
  }

  void close() {
    if (context_) {
      if (started_) pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
      if (started_) pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_) {
      if (started_) pa_threaded_mainloop_stop(loop_);  // joins the loop's thread
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
    started_ = false;
  }

  // Holds the main loop's lock; everything that touches the context needs it.
  class Lock {
   public:
    explicit Lock(Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Waits (lock held) until the operation has run its callback or the connection broke.
  bool wait(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      pa_threaded_mainloop_wait(loop_);
    }
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }

  int error() const { return pa_context_errno(context_); }
  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }

 private:
  static void on_state(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

// What one enumeration saw of a source.
struct SourceInfo {
  std::string name;  // the server's identifier
  std::optional<std::string> description;
  pa_sample_spec spec{};
  pa_channel_map map{};
  bool plugged_in = true;
  bool monitor = false;  // of a sink
};

struct SourceQuery {
  pa_threaded_mainloop* loop;
  std::vector<SourceInfo> found;
  bool failed = false;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<SourceQuery*>(userdata);
  if (eol < 0) q->failed = true;
  if (eol == 0 && info) {
    SourceInfo s;
    s.name = info->name ? info->name : "";
    if (info->description) s.description = info->description;
    s.spec = info->sample_spec;
    s.map = info->channel_map;
    s.plugged_in = detail::source_plugged_in(*info);
    s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    q->found.push_back(std::move(s));
  }
  pa_threaded_mainloop_signal(q->loop, 0);
}

std::string text_of(int error) { return audio_error::backend(pa_strerror(error)); }

// Looks a source up by its identifier (lock held): the info, none when the server knows it no
// more, or the backend text.
Result<std::optional<SourceInfo>> find_source(Connection& c, const std::string& name) {
  SourceQuery q{c.loop(), {}, false};
  const bool done =
      c.wait(pa_context_get_source_info_by_name(c.context(), name.c_str(), &on_source, &q));
  if (q.failed && c.error() == PA_ERR_NOENTITY) return std::optional<SourceInfo>();
  if (!done || q.failed) return err(text_of(c.error()));
  if (q.found.empty()) return std::optional<SourceInfo>();
  return std::optional<SourceInfo>(std::move(q.found.front()));
}

std::string stream_text(int error) {
  switch (error) {
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED:
      return audio_error::kDeviceGone;
    case PA_ERR_NOTSUPPORTED:
      return audio_error::kConfigNotSupported;
    case PA_ERR_INVALID:
      return audio_error::kInvalidArgument;
    case PA_ERR_TOOLARGE:  // the source has as many recording streams as it allows
      return audio_error::kStreamIdOverflow;
    default:
      return text_of(error);
  }
}

class PulseInputStream : public InputStream {
 public:
  PulseInputStream(DataCallback on_data, ErrorCallback on_error, uint16_t channels)
      : on_data_(std::move(on_data)), on_error_(std::move(on_error)), frame_bytes_(channels * 4u) {}

  ~PulseInputStream() override {
    if (stream_) {
      Connection::Lock lock(connection_);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    connection_.close();  // ends and joins the audio thread before the callbacks go
  }

  Result<void> open(const std::optional<std::string>& server, const SourceInfo& source,
                    const StreamConfig& config) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate,
                              static_cast<uint8_t>(config.channels)};
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
      return err(audio_error::kConfigNotSupported);
    }
    pa_channel_map map = source.map;
    if (map.channels != config.channels &&
        !pa_channel_map_init_extend(&map, config.channels, PA_CHANNEL_MAP_DEFAULT)) {
      return err(audio_error::kConfigNotSupported);
    }
    if (auto r = connection_.open(server); !r) return r;
    Connection::Lock lock(connection_);
    stream_ = pa_stream_new(connection_.context(), "Aufnahme", &spec, &map);
    if (!stream_) return err(stream_text(connection_.error()));
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kBlockUsec, &spec));
    // Built idle; a device that goes away ends the stream instead of moving it elsewhere.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.name.c_str(), &attr, flags) < 0) {
      return err(stream_text(connection_.error()));
    }
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return err(stream_text(connection_.error()));
      pa_threaded_mainloop_wait(connection_.loop());
    }
    ready_ = true;
    return {};
  }

  // A pause corks the stream: the server stops capturing, and the desktop shows the microphone
  // as free. On PipeWire a stream played again rejoins the graph at one of its cycles (10.7 ms
  // at the 20 ms blocks asked for here) once the request has passed through its pulse server
  // and its daemon, so the first cycle or two after a start or resume are not captured.
  Result<void> play() override { return cork(false); }
  Result<void> pause() override { return cork(true); }

 private:
  Result<void> cork(bool paused) {
    Connection::Lock lock(connection_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return err(request_text());
    pa_operation* op = pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr);
    if (!op) return err(request_text());
    pa_operation_unref(op);  // a request: the answer is not awaited
    return {};
  }

  std::string request_text() const {
    const int error = failure_ ? failure_ : connection_.error();
    if (error == PA_ERR_NOENTITY || error == PA_ERR_KILLED) return audio_error::kStreamDeviceGone;
    return text_of(error);
  }

  // The callbacks below are called by libpulse, which is C: an exception that left one would
  // end the process and the recording with it. None leaves: the stream ends with an error
  // instead, and what it delivered before stays with its owner.
  static void on_state(pa_stream* s, void* userdata) noexcept {
    auto* self = static_cast<PulseInputStream*>(userdata);
    pa_threaded_mainloop_signal(self->connection_.loop(), 0);
    if (!self->ready_ || pa_stream_get_state(s) != PA_STREAM_FAILED || self->failure_) return;
    self->failure_ = self->connection_.error();
    try {
      self->on_error_(stream_text(self->failure_));
    } catch (...) {
      // An error callback that fails itself has nowhere left to report to.
    }
  }

  static void on_read(pa_stream* s, size_t, void* userdata) noexcept {
    auto* self = static_cast<PulseInputStream*>(userdata);
    const void* data = nullptr;
    size_t bytes = 0;
    try {
      while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
        if (data) self->deliver(static_cast<const uint8_t*>(data), bytes);  // else a hole
        pa_stream_drop(s);
      }
    } catch (...) {
      self->end_with(std::current_exception());
    }
  }

  // Ends the stream from its read callback (main loop lock held): nothing more is read, and
  // play and pause fail from now on.
  void end_with(std::exception_ptr error) noexcept {
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    failure_ = PA_ERR_INTERNAL;
    try {
      on_error_(audio_error::from_exception(std::move(error)));
    } catch (...) {
    }
  }

  // Hands whole frames to the data callback; a frame split across fragments, or samples that
  // are not float-aligned in memory, go through a copy.
  void deliver(const uint8_t* data, size_t bytes) {
    if (pending_.empty() && bytes % frame_bytes_ == 0 &&
        reinterpret_cast<uintptr_t>(data) % alignof(float) == 0) {
      on_data_(std::span<const float>(reinterpret_cast<const float*>(data), bytes / sizeof(float)));
      return;
    }
    pending_.insert(pending_.end(), data, data + bytes);
    const size_t whole = pending_.size() - pending_.size() % frame_bytes_;
    if (whole == 0) return;
    scratch_.resize(whole / sizeof(float));
    std::memcpy(scratch_.data(), pending_.data(), whole);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
    on_data_(std::span<const float>(scratch_));
  }

  Connection connection_;
  pa_stream* stream_ = nullptr;
  DataCallback on_data_;
  ErrorCallback on_error_;
  const size_t frame_bytes_;
  bool ready_ = false;
  int failure_ = 0;  // the error that ended the stream
  std::vector<uint8_t> pending_;
  std::vector<float> scratch_;
};

class PulseDevice : public AudioDevice {
 public:
  PulseDevice(std::optional<std::string> server, SourceInfo source)
      : server_(std::move(server)), source_(std::move(source)) {}

  std::optional<std::string> name() const override {
    if (!source_.description) return std::nullopt;
    return utf8_lossy(*source_.description);
  }

  Result<StreamConfig> default_input_config() const override {
    Connection c;
    if (auto r = c.open(server_); !r) return err(r.error());
    Connection::Lock lock(c);
    auto found = find_source(c, source_.name);
    if (!found) return err(found.error());
    if (!*found) return err(audio_error::kDeviceGone);
    const pa_sample_spec& spec = (*found)->spec;
    return StreamConfig{spec.channels, spec.rate};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                          DataCallback on_data,
                                                          ErrorCallback on_error) const override {
    auto stream = std::make_unique<PulseInputStream>(std::move(on_data), std::move(on_error),
                                                     config.channels);
    if (auto r = stream->open(server_, source_, config); !r) return err(r.error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

  std::string id() const override { return source_.name; }

  bool monitors_output() const override { return source_.monitor; }

 private:
  std::optional<std::string> server_;
  SourceInfo source_;
};

// The server's defaults and, once the default sink is known, the source that monitors it.
struct ServerQuery {
  pa_threaded_mainloop* loop;
  std::string default_source;
  std::string default_sink;
  std::string sink_monitor;
};

void on_server(pa_context*, const pa_server_info* info, void* userdata) {
  auto* q = static_cast<ServerQuery*>(userdata);
  if (info && info->default_source_name) q->default_source = info->default_source_name;
  if (info && info->default_sink_name) q->default_sink = info->default_sink_name;
  pa_threaded_mainloop_signal(q->loop, 0);
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<ServerQuery*>(userdata);
  if (eol == 0 && info && info->monitor_source_name) q->sink_monitor = info->monitor_source_name;
  pa_threaded_mainloop_signal(q->loop, 0);
}

// The source that `pick` chooses from the server's answer, asked on a fresh connection (`pick`
// runs with the lock held): none when it chooses none, when that source is gone meanwhile, or
// when the server does not answer.
template <typename Pick>
std::unique_ptr<AudioDevice> named_source(const std::optional<std::string>& server, Pick pick) {
  Connection c;
  if (!c.open(server)) return nullptr;
  Connection::Lock lock(c);
  ServerQuery q{c.loop(), {}, {}, {}};
  if (!c.wait(pa_context_get_server_info(c.context(), &on_server, &q))) return nullptr;
  const std::string name = pick(c, q);
  if (name.empty()) return nullptr;
  auto found = find_source(c, name);
  if (!found || !*found) return nullptr;
  return std::make_unique<PulseDevice>(server, std::move(**found));
}

}  // namespace

bool detail::source_plugged_in(const pa_source_info& info) {
  if (info.n_ports == 0 || info.ports == nullptr) return true;
  for (uint32_t i = 0; i < info.n_ports; ++i) {
    if (info.ports[i] && info.ports[i]->available != PA_PORT_AVAILABLE_NO) return true;
  }
  return false;
}

PulseAudioHost::PulseAudioHost(std::optional<std::string> server) : server_(std::move(server)) {}

Result<DeviceList> PulseAudioHost::input_devices() {
  Connection c;
  if (auto r = c.open(server_); !r) return err(r.error());
  SourceQuery q{c.loop(), {}, false};
  {
    Connection::Lock lock(c);
    const bool done = c.wait(pa_context_get_source_info_list(c.context(), &on_source, &q));
    if (!done || q.failed) return err(text_of(c.error()));
  }
  DeviceList list;
  for (auto& s : q.found) {
    // A source that can't describe a sample format offers no configuration to record in; an
    // unplugged one is no input device at all.
    if (!pa_sample_spec_valid(&s.spec) || !s.plugged_in) continue;
    list.push_back(std::make_unique<PulseDevice>(server_, std::move(s)));
  }
  return list;
}

std::unique_ptr<AudioDevice> PulseAudioHost::default_input_device() {
  return named_source(server_, [](Connection&, const ServerQuery& q) { return q.default_source; });
}

std::unique_ptr<AudioDevice> PulseAudioHost::default_output_monitor() {
  return named_source(server_, [](Connection& c, ServerQuery& q) {
    if (q.default_sink.empty()) return std::string();
    // A default sink that vanished since the server named it answers no monitor.
    c.wait(pa_context_get_sink_info_by_name(c.context(), q.default_sink.c_str(), &on_sink, &q));
    return q.sink_monitor;
  });
}

AudioHost& default_audio_host() {
  static PulseAudioHost host;
  return host;
}

}  // namespace vorblant::platform
