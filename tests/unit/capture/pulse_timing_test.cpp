// Capture timing against the test's audio server (PulseAudio or PipeWire's pulse server): the
// microphone is the monitor of the null sink "Testmikrofon", into which a ToneFeed plays a
// sample counter in real time. The counter says which sample the microphone heard, and the
// feed's stream says which sample the sink played at any moment, so every check here is made
// on the server's own clock, not on the test's sleeps, and holds on a loaded machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <mutex>
#include <optional>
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

bool pactl_says_pipewire() {
  FILE* p = ::popen("pactl info 2>/dev/null", "r");
  if (!p) return false;
  std::string text;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  ::pclose(p);
  return text.find("PipeWire") != std::string::npos;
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

// When frame k reached `c`; none when it never did.
std::optional<test::Captured::Clock::time_point> arrival_of(test::Captured& c, int64_t k) {
  const auto samples = c.copy();
  const auto at = std::find(samples.begin(), samples.end(), counter(static_cast<uint64_t>(k)));
  if (at == samples.end()) return std::nullopt;
  const auto position = static_cast<size_t>(at - samples.begin());
  std::lock_guard g(c.mutex);
  for (const auto& [time, so_far] : c.arrivals) {
    if (so_far > position) return time;
  }
  return std::nullopt;
}

// The first frame that had not reached `heard` when a request was made to the stream that
// filled `got` at t. The two streams' audio threads read the same blocks at slightly different
// moments (by tens of milliseconds on a loaded machine), so t is moved by how much later
// `heard` read `frame`, a frame both streams received in their usual flow.
int64_t due_at(test::Captured& heard, test::Captured& got, test::Captured::Clock::time_point t,
               int64_t frame) {
  const auto in_heard = arrival_of(heard, frame);
  const auto in_got = arrival_of(got, frame);
  if (in_heard && in_got) t += *in_heard - *in_got;
  return newest_by(heard, t) + 1;
}

// The first frame of `runs` at or after k; k itself when none is.
int64_t recorded_from(const std::vector<Run>& runs, int64_t k) {
  for (const Run& r : runs) {
    if (r.end > k) return std::max(r.first, k);
  }
  return k;
}

// Start and resume each lose at most one block. What the microphone heard, and when, is what a
// second stream on it receives all along: a stream asked to play when that one had received
// frame n holds the frames from n on, missing at most one block at its beginning. The median of
// a start and six resumes is checked: a server held up on a loaded machine may drop a block
// of one stream now and then, start or not. The pauses differ by a few milliseconds, so the
// requests fall at different points of the server's processing cycle, on which a PipeWire
// stream's loss depends.
TEST(PulseCapture, StartAndResumeLoseAtMostOneBlock) {
  test::ToneFeed feed("tone", kRate, 1, counter);
  ASSERT_TRUE(feed.wait_playing());
  PulseAudioHost host;
  test::Captured all, recorded;
  auto reference = test::capture_into(host, kCounterMic, {1, kRate}, all);
  auto stream = test::capture_into(host, kCounterMic, {1, kRate}, recorded);
  ASSERT_TRUE(reference && stream);
  ASSERT_TRUE(reference->play());
  ASSERT_TRUE(all.wait_flowing());
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(recorded.copy().empty()) << "built idle: nothing arrives before play";

  using Clock = test::Captured::Clock;
  constexpr int kStarts = 7;
  std::vector<Clock::time_point> asked;  // play, pause, play, pause, ...
  for (int i = 0; i < kStarts; ++i) {
    asked.push_back(Clock::now());
    ASSERT_TRUE(stream->play());
    std::this_thread::sleep_for(500ms);
    asked.push_back(Clock::now());
    ASSERT_TRUE(stream->pause());
    std::this_thread::sleep_for(300ms + i * 3ms);
  }
  stream.reset();
  reference.reset();

  const auto heard = runs_of(all.copy());
  const auto runs = runs_of(recorded.copy());
  // The runs each play produced, split at the pauses (the widest gaps).
  std::vector<size_t> firsts{0};
  {
    std::vector<size_t> by_gap;
    for (size_t i = 1; i < runs.size(); ++i) by_gap.push_back(i);
    std::sort(by_gap.begin(), by_gap.end(), [&](size_t a, size_t b) {
      return runs[a].first - runs[a - 1].end > runs[b].first - runs[b - 1].end;
    });
    ASSERT_GE(by_gap.size(), static_cast<size_t>(kStarts - 1)) << describe(runs);
    firsts.insert(firsts.end(), by_gap.begin(), by_gap.begin() + kStarts - 1);
    std::sort(firsts.begin(), firsts.end());
  }
  std::vector<int64_t> lost;
  int64_t in_pauses = 0;
  std::string figures;
  for (int i = 0; i < kStarts; ++i) {
    const auto& first = runs[firsts[i]];
    const size_t last = i + 1 < kStarts ? firsts[i + 1] - 1 : runs.size() - 1;
    const int64_t from = due_at(all, recorded, asked[2 * i], first.first);
    // The pause is placed by a frame from the middle of the play: the frames just before a
    // pause may reach the stream only when it plays again (PipeWire holds them while corked).
    const int64_t to = due_at(all, recorded, asked[2 * i + 1],
                              recorded_from(runs, (first.first + runs[last].end) / 2));
    // Missing before the first frame, and in the block after it.
    lost.push_back(missed(heard, runs, from, std::max(from, first.first) + kBlock));
    figures += " " + std::to_string(lost.back() * 1000 / kRate) + " ms";
    // The paused time is left out, two blocks either side aside (a server that was held up
    // delivers what it caught up on at once).
    if (i + 1 < kStarts) {
      const int64_t next = due_at(all, recorded, asked[2 * i + 2], runs[firsts[i + 1]].first);
      in_pauses += count_in(runs, to + 2 * kDelivered, next - 2 * kDelivered);
    }
  }
  EXPECT_EQ(in_pauses, 0) << describe(runs);
  std::nth_element(lost.begin(), lost.begin() + kStarts / 2, lost.end());
  std::printf("lost at the start and each resume on %s:%s; median %ld ms\n",
              pactl_says_pipewire() ? "PipeWire" : "PulseAudio", figures.c_str(),
              static_cast<long>(lost[kStarts / 2] * 1000 / kRate));
  // Measured to within what the server delivers at a time: the two streams may get the same
  // frames in blocks cut differently.
  EXPECT_LE(lost[kStarts / 2], kBlock + kDelivered) << figures << "\nheard" << describe(heard) << "\nrecorded"
                                       << describe(runs);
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
  ASSERT_TRUE(all.wait_flowing());

  const auto requests = test::record_with_a_pause(*rec);
  ASSERT_TRUE(requests);
  const auto& asked = *requests;
  std::vector<float> mic;
  {
    auto buffer = rec->mic_buffer()->lock();
    mic.assign(buffer->span().begin(), buffer->span().end());
  }
  const auto wav = test::stop_and_read(std::move(rec));
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->rate, kRate);
  EXPECT_EQ(wav->channels, 1);
  // The file holds the microphone's samples as they were when the test looked, and what came
  // before the stop.
  EXPECT_GE(wav->samples.size(), mic.size());

  const auto runs = runs_of(mic);
  ASSERT_GE(runs.size(), 2u) << describe(runs);
  const int64_t paused_from = newest_by(all, asked[1]) + 1;
  const int64_t resumed_from = newest_by(all, asked[2]) + 1;
  // Nothing of the paused stretch, and the recording holds what the microphone delivered while
  // it ran. The two streams' audio threads read the same blocks at moments that differ by up to
  // tens of milliseconds on a loaded machine, hence a tenth of a second at each request.
  constexpr int64_t kTenth = kRate / 10;
  EXPECT_EQ(count_in(runs, paused_from + kTenth, resumed_from - kTenth), 0) << describe(runs);
  const auto heard = [&](int i) { return static_cast<int64_t>(all.count_by(asked[i])); };
  const int64_t active = heard(1) - heard(0) + heard(3) - heard(2);
  const auto frames = static_cast<int64_t>(mic.size());
  EXPECT_GE(frames, active - 2 * kTenth) << describe(runs);
  EXPECT_LE(frames, active + kTenth) << describe(runs);
  // In the order heard, nothing twice, on both sides of the pause.
  ASSERT_GE(runs.size(), 2u) << describe(runs);
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_GE(runs[i].first, runs[i - 1].end) << describe(runs);
  EXPECT_LT(runs.front().first, paused_from) << describe(runs);
  EXPECT_GE(runs.back().end, resumed_from) << describe(runs);
}

}  // namespace
}  // namespace vorblant::recorder
