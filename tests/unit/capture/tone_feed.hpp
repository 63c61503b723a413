#pragma once
// A signal played into a sink of the test's audio server in real time: the sink's own clock
// paces it, whether the server is PulseAudio or PipeWire, and the playback stream's clock says
// which sample the sink plays at any moment. With the sink's monitor as a microphone, a test
// knows what the microphone heard and when.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture_support.hpp"

namespace vorblant::test {

class ToneFeed {
 public:
  // sample(k) is the k-th frame's value, the same on every channel.
  ToneFeed(const std::string& sink, uint32_t rate, uint8_t channels, std::function<float(uint64_t)> sample)
      : rate_(rate), channels_(channels), sample_(std::move(sample)) {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "tone feed");
    pa_context_set_state_callback(context_, &ToneFeed::signal, loop_);
    pa_threaded_mainloop_start(loop_);
    Lock lock(loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail("connect");
    while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) fail("connect");
      pa_threaded_mainloop_wait(loop_);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, channels};
    stream_ = pa_stream_new(context_, "tone feed", &spec, nullptr);
    pa_stream_set_state_callback(stream_, &ToneFeed::on_stream, this);
    pa_stream_set_write_callback(stream_, &ToneFeed::on_write, this);
    // 100 ms queued: a feeding thread that is held up for less than that on a loaded machine
    // leaves no gap in what the sink plays, and the sink renders little ahead of its clock.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(100000, &spec));
    attr.prebuf = 0;
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_NOT_MONOTONIC);
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
      fail("play into " + sink);
    }
    while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) fail("play into " + sink);
      pa_threaded_mainloop_wait(loop_);
    }
  }

  ~ToneFeed() {
    {
      Lock lock(loop_);
      if (stream_) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
  ToneFeed(const ToneFeed&) = delete;
  ToneFeed& operator=(const ToneFeed&) = delete;

  // The frame the sink plays now, by the stream's own clock (fresh from the server). Before
  // the sink has played anything, 0.
  uint64_t position() {
    Lock lock(loop_);
    if (pa_operation* op = pa_stream_update_timing_info(stream_, &ToneFeed::on_done, loop_)) {
      while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
      pa_operation_unref(op);
    }
    pa_usec_t usec = 0;
    if (pa_stream_get_time(stream_, &usec) < 0) return 0;
    return usec * rate_ / 1000000;
  }

  // Waits until the sink plays the signal (its queue is filled, the sink runs); false when it
  // doesn't within a minute, far more than a fresh PipeWire takes to link a stream.
  bool wait_playing() {
    return eventually([this] { return position() > 0; });
  }

  uint32_t rate() const { return rate_; }

 private:
  struct Lock {
    explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("tone feed: " + what + ": " + pa_strerror(pa_context_errno(context_)));
  }

  static void signal(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void on_done(pa_stream*, int, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void on_stream(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<ToneFeed*>(self)->loop_, 0);
  }
  static void on_write(pa_stream* s, size_t bytes, void* userdata) {
    auto* self = static_cast<ToneFeed*>(userdata);
    const size_t frames = bytes / (sizeof(float) * self->channels_);
    self->block_.resize(frames * self->channels_);
    for (size_t f = 0; f < frames; ++f) {
      const float v = self->sample_(self->written_++);
      for (uint8_t c = 0; c < self->channels_; ++c) self->block_[f * self->channels_ + c] = v;
    }
    pa_stream_write(s, self->block_.data(), self->block_.size() * sizeof(float), nullptr, 0,
                    PA_SEEK_RELATIVE);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  const uint32_t rate_;
  const uint8_t channels_;
  std::function<float(uint64_t)> sample_;
  uint64_t written_ = 0;
  std::vector<float> block_;
};

}  // namespace vorblant::test
