// Capture timing against the test's audio server (PulseAudio or PipeWire's pulse server): the
// microphone is the monitor of the null sink "Testmikrofon", into which a ToneFeed plays a
// sample counter in real time. The counter says which sample the microphone heard, and the
// feed's stream says which sample the sink played at any moment, so every check here is made
// on the server's own clock, not on the test's sleeps, and holds on a loaded machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "capture_support.hpp"
#include "platform/pulse_audio_host.hpp"
#include "recorder/devices.hpp"
#include "recorder/recorder.hpp"
#include "recorder/sample_buffer.hpp"
#include "listener.hpp"
#include "tone_feed.hpp"

namespace vorblant::recorder {
namespace {

using namespace std::chrono_literals;
using platform::PulseAudioHost;

constexpr const char* kCounterMic = "Monitor of Testmikrofon";
constexpr uint32_t kRate = 48000;
// The capture fragment the stream asks the server for: one block.
constexpr int64_t kBlock = kRate / 50;
// A block as the server delivers it: PulseAudio the fragment asked for, PipeWire its graph's
// cycle, at least 1024 frames on a virtual machine.
constexpr int64_t kDelivered = 1024;

// Frame k carries k itself (k + 1 over 2^24: exact in a float, never silence).
constexpr double kCounterScale = 16777216.0;
float counter(uint64_t k) { return static_cast<float>(k % 16777215 + 1) / 16777216.0f; }
int64_t frame_of(float v) { return std::lround(v * kCounterScale) - 1; }

// A stretch of frames that arrived one after another without a gap.
struct Run {
  int64_t first = 0;
  int64_t end = 0;  // one past the last
};

// The counter's runs in what a stream captured; silence and anything that is no counter value
// ends a run.
std::vector<Run> runs_of(std::span<const float> samples) {
  std::vector<Run> runs;
  for (float v : samples) {
    const int64_t k = v > 0 ? frame_of(v) : -1;
    if (k >= 0 && !runs.empty() && runs.back().end == k) {
      ++runs.back().end;
    } else if (k >= 0) {
      runs.push_back({k, k + 1});
    }
  }
  return runs;
}

// Frames of `runs` within [from, to).
int64_t count_in(const std::vector<Run>& runs, int64_t from, int64_t to) {
  int64_t n = 0;
  for (const Run& r : runs) n += std::max<int64_t>(0, std::min(r.end, to) - std::max(r.first, from));
  return n;
}

// Frames that `got` misses of what was `heard` in [from, to).
int64_t missed(const std::vector<Run>& heard, const std::vector<Run>& got, int64_t from, int64_t to) {
  return count_in(heard, from, to) - count_in(got, from, to);
}

std::string describe(const std::vector<Run>& runs) {
  std::string s;
  for (const Run& r : runs) s += " [" + std::to_string(r.first) + ", " + std::to_string(r.end) + ")";
  return s;
}

// The newest frame of the counter that had reached `c` by t; -1 when none.
int64_t newest_by(test::Captured& c, test::Captured::Clock::time_point t) {
  const size_t count = c.count_by(t);
  const auto samples = c.copy();
  for (size_t i = count; i > 0; --i) {
    if (samples[i - 1] > 0) return frame_of(samples[i - 1]);
  }
  return -1;
}

// Start and resume each lose at most one block. What the microphone heard, and when, is what a
// second stream on it receives all along: a stream asked to play when that one had received
// frame n holds the frames from n on, missing at most one block of its first three.
TEST(PulseCapture, StartAndResumeLoseAtMostOneBlock) {
  test::ToneFeed feed("tone", kRate, 1, counter);
  ASSERT_TRUE(feed.wait_playing());
  PulseAudioHost host;
  test::Captured all, recorded;
  auto reference = test::capture_into(host, kCounterMic, {1, kRate}, all);
  auto stream = test::capture_into(host, kCounterMic, {1, kRate}, recorded);
  ASSERT_TRUE(reference && stream);
  ASSERT_TRUE(reference->play());
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(recorded.copy().empty()) << "built idle: nothing arrives before play";

  using Clock = test::Captured::Clock;
  Clock::time_point asked[4];
  asked[0] = Clock::now();
  ASSERT_TRUE(stream->play());
  std::this_thread::sleep_for(1s);
  asked[1] = Clock::now();
  ASSERT_TRUE(stream->pause());
  std::this_thread::sleep_for(500ms);
  asked[2] = Clock::now();
  ASSERT_TRUE(stream->play());
  std::this_thread::sleep_for(1s);
  asked[3] = Clock::now();
  stream.reset();
  std::this_thread::sleep_for(100ms);
  reference.reset();

  const auto heard = runs_of(all.copy());
  const auto runs = runs_of(recorded.copy());
  // The first frame that had not reached the other stream when play or pause was asked for.
  int64_t due[4];
  for (int i = 0; i < 4; ++i) due[i] = newest_by(all, asked[i]) + 1;
  // What each start loses: the frames missing from its first three blocks.
  const int64_t lost[2] = {missed(heard, runs, due[0], due[0] + 3 * kBlock),
                           missed(heard, runs, due[2], due[2] + 3 * kBlock)};
  const double ms = 1000.0 / kRate;
  std::printf("lost at the start %.1f ms, at the resume %.1f ms; between them %.1f and %.1f ms\n",
              lost[0] * ms, lost[1] * ms, missed(heard, runs, due[0] + 3 * kBlock, due[1]) * ms,
              missed(heard, runs, due[2] + 3 * kBlock, due[3]) * ms);
  EXPECT_LE(lost[0], kBlock) << "heard" << describe(heard) << "\nrecorded" << describe(runs);
  EXPECT_LE(lost[1], kBlock) << "heard" << describe(heard) << "\nrecorded" << describe(runs);
  // The paused time is left out, a block either side aside.
  EXPECT_EQ(count_in(runs, due[1] + kBlock, due[2] - kBlock), 0) << describe(runs);
}

// A dual recording with a pause in it, checked on the microphone's own clock: what a second
// stream on it received while the recording ran, and the counter in what the recording holds.
TEST(PulseCapture, PauseLeavesOutThePausedTime) {
  test::ToneFeed feed("tone", kRate, 1, counter);
  ASSERT_TRUE(feed.wait_playing());
  PulseAudioHost host;
  auto created = Recorder::create(host, kCounterMic, "Monitor of Loopback");
  ASSERT_TRUE(created) << created.error();
  auto rec = std::move(*created);
  ASSERT_TRUE(rec->dual());
  EXPECT_EQ(rec->mic_rate(), kRate);
  test::Captured all;
  auto listener = test::capture_into(host, kCounterMic, {1, kRate}, all);
  ASSERT_TRUE(listener && listener->play());

  using Clock = test::Captured::Clock;
  Clock::time_point asked[4];
  asked[0] = Clock::now();
  ASSERT_TRUE(rec->start());
  std::this_thread::sleep_for(2s);
  asked[1] = Clock::now();
  ASSERT_TRUE(rec->pause());
  std::this_thread::sleep_for(1s);
  asked[2] = Clock::now();
  ASSERT_TRUE(rec->resume());
  std::this_thread::sleep_for(1s);
  asked[3] = Clock::now();
  std::vector<float> mic;
  {
    auto buffer = rec->mic_buffer()->lock();
    mic.assign(buffer->span().begin(), buffer->span().end());
  }
  const auto path = rec->wav_path();
  auto written = Recorder::stop(std::move(rec));
  ASSERT_TRUE(written) << written.error();
  const auto wav = test::read_wav(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->rate, kRate);
  EXPECT_EQ(wav->channels, 1);
  // The file holds the microphone's samples as they were when the test looked, and what came
  // before the stop.
  EXPECT_GE(wav->samples.size(), mic.size());

  const auto runs = runs_of(mic);
  int64_t due[4];
  for (int i = 0; i < 4; ++i) due[i] = newest_by(all, asked[i]) + 1;
  // Nothing of the paused stretch, a block either side aside; and the recording holds what
  // the microphone delivered while it ran. Each of the four requests falls between blocks
  // that may differ by one for the two streams.
  EXPECT_EQ(count_in(runs, due[1] + kDelivered, due[2] - kDelivered), 0) << describe(runs);
  const auto heard = [&](int i) { return static_cast<int64_t>(all.count_by(asked[i])); };
  const int64_t active = heard(1) - heard(0) + heard(3) - heard(2);
  EXPECT_NEAR(static_cast<double>(mic.size()), static_cast<double>(active), 4.0 * kDelivered)
      << describe(runs);
  // In the order heard, nothing twice, on both sides of the pause.
  ASSERT_GE(runs.size(), 2u) << describe(runs);
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_GE(runs[i].first, runs[i - 1].end) << describe(runs);
  EXPECT_LT(runs.front().first, due[1]) << describe(runs);
  EXPECT_GE(runs.back().end, due[2]) << describe(runs);
}

}  // namespace
}  // namespace vorblant::recorder
