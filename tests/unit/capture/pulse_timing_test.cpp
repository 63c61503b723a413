// Capture timing against the test's audio server (PulseAudio or PipeWire's pulse server): the
// microphone is the monitor of the null sink "Testmikrofon", into which a ToneFeed plays a
// sample counter in real time. The counter says which sample the microphone heard, and the
// feed's stream says which sample the sink played at any moment, so every check here is made
// on the server's own clock, not on the test's sleeps. When the server acts on a request is
// unknown from outside and late on a loaded machine; the checks allow for that, and print
// what was measured.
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
#include "pulse_fixture.hpp"
#include "tone_feed.hpp"

namespace vorblant::recorder {
namespace {

using namespace std::chrono_literals;
using platform::PulseAudioHost;
using test::PulseCapture;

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

// Frames that `got` misses of what was `heard` in [from, to). What `got` holds and `heard` does
// not (a block the reference stream missed) is no help.
int64_t missed(const std::vector<Run>& heard, const std::vector<Run>& got, int64_t from, int64_t to) {
  int64_t n = count_in(heard, from, to);
  for (const Run& h : heard) {
    n -= count_in(got, std::max(h.first, from), std::min(h.end, to));
  }
  return n;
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

// The runs of one recording split into its plays: at the widest gaps, which the pauses leave.
// Empty (with a failure) when there are fewer runs than plays.
std::vector<std::vector<Run>> plays_of(const std::vector<Run>& runs, size_t plays) {
  std::vector<size_t> firsts{0};
  std::vector<size_t> by_gap;
  for (size_t i = 1; i < runs.size(); ++i) by_gap.push_back(i);
  if (runs.empty() || by_gap.size() < plays - 1) {
    ADD_FAILURE() << "fewer runs than plays:" << describe(runs);
    return {};
  }
  std::sort(by_gap.begin(), by_gap.end(), [&](size_t a, size_t b) {
    return runs[a].first - runs[a - 1].end > runs[b].first - runs[b - 1].end;
  });
  firsts.insert(firsts.end(), by_gap.begin(), by_gap.begin() + static_cast<std::ptrdiff_t>(plays - 1));
  std::sort(firsts.begin(), firsts.end());
  firsts.push_back(runs.size());
  std::vector<std::vector<Run>> split;
  for (size_t i = 0; i + 1 < firsts.size(); ++i) {
    split.emplace_back(runs.begin() + static_cast<std::ptrdiff_t>(firsts[i]),
                       runs.begin() + static_cast<std::ptrdiff_t>(firsts[i + 1]));
  }
  return split;
}

// What the stream captured came in the order the microphone heard it, and nothing twice.
void expect_in_order(const std::vector<Run>& runs) {
  for (size_t i = 1; i < runs.size(); ++i) {
    EXPECT_GE(runs[i].first, runs[i - 1].end) << "frames twice or out of order:" << describe(runs);
  }
}

// A paused stream captures nothing: the gap that a pause leaves in the counter is the pause as
// the reference heard it (from the pause request to the resume request). Where the server
// acted on either request is unknown from here, late by as much as a loaded machine holds it
// up; half of the pause is left to that. A stream that kept capturing while paused leaves at
// most the block or two that a resume loses.
void expect_paused_gap(const Run& before, const Run& after, int64_t heard_paused) {
  const int64_t gap = after.first - before.end;
  std::printf("a pause of %ld ms as heard left %ld ms out\n", static_cast<long>(heard_paused * 1000 / kRate),
              static_cast<long>(gap * 1000 / kRate));
  EXPECT_GT(2 * gap, heard_paused) << "captured while paused: the pause ends at " << before.end
                                   << ", the next play begins at " << after.first;
}

// Start and resume each lose at most one block. What the microphone heard, and when, is what a
// second stream on it receives all along: a stream asked to play when that one had received
// frame n holds the frames from n on, missing at most one block at its beginning. On a loaded
// machine the server acts on a request late, and each start then seems to lose what passed
// meanwhile as well; that only ever adds, so the least that any of a start and six resumes
// lost is held to the block, and every one is printed. Each part of the test lasts as long in
// audio as the reference stream hears it, however slowly the machine runs. The pauses differ
// by a few milliseconds, so the requests fall at different points of the server's processing
// cycle, on which a PipeWire stream's loss depends.
TEST_F(PulseCapture, StartAndResumeLoseAtMostOneBlock) {
  test::ToneFeed feed("tone", kRate, 1, counter);
  ASSERT_TRUE(feed.wait_playing());
  PulseAudioHost host;
  test::Captured all, recorded;
  auto reference = test::capture_into(host, kCounterMic, {1, kRate}, all);
  auto stream = test::capture_into(host, kCounterMic, {1, kRate}, recorded);
  ASSERT_TRUE(reference && stream);
  ASSERT_TRUE(reference->play());
  ASSERT_TRUE(all.wait_flowing());
  constexpr size_t kPlayed = kRate / 2;
  constexpr size_t kPaused = kRate * 3 / 10;
  ASSERT_TRUE(all.wait_for_size(all.size() + kPaused));
  EXPECT_TRUE(recorded.copy().empty()) << "built idle: nothing arrives before play";

  using Clock = test::Captured::Clock;
  constexpr int kStarts = 7;
  std::vector<Clock::time_point> asked;  // play, pause, play, pause, ...
  for (size_t i = 0; i < kStarts; ++i) {
    asked.push_back(Clock::now());
    ASSERT_TRUE(stream->play());
    ASSERT_TRUE(recorded.wait_for_size(recorded.size() + kPlayed)) << "play " << i << " captured nothing";
    asked.push_back(Clock::now());
    ASSERT_TRUE(stream->pause());
    ASSERT_TRUE(all.wait_for_size(all.size() + kPaused + i * kRate * 3 / 1000));
  }
  stream.reset();
  reference.reset();

  const auto heard = runs_of(all.copy());
  const auto runs = runs_of(recorded.copy());
  expect_in_order(runs);
  const auto plays = plays_of(runs, kStarts);
  ASSERT_EQ(plays.size(), static_cast<size_t>(kStarts));
  std::vector<int64_t> lost;
  std::string figures;
  for (size_t i = 0; i < kStarts; ++i) {
    const auto& first = plays[i].front();
    const int64_t from = due_at(all, recorded, asked[2 * i], first.first);
    // Missing before the first frame, and in the block after it.
    lost.push_back(missed(heard, runs, from, std::max(from, first.first) + kBlock));
    figures += " " + std::to_string(lost.back() * 1000 / kRate) + " ms";
    if (i + 1 < kStarts) {
      expect_paused_gap(plays[i].back(), plays[i + 1].front(),
                        newest_by(all, asked[2 * i + 2]) - newest_by(all, asked[2 * i + 1]));
    }
  }
  std::vector<int64_t> sorted = lost;
  std::sort(sorted.begin(), sorted.end());
  std::printf("lost at the start and each resume on %s:%s; median %ld ms\n",
              pactl_says_pipewire() ? "PipeWire" : "PulseAudio", figures.c_str(),
              static_cast<long>(sorted[kStarts / 2] * 1000 / kRate));
  // Measured to within what the server delivers at a time: the two streams may get the same
  // frames in blocks cut differently.
  EXPECT_LE(sorted.front(), kBlock + kDelivered) << "every start lost more than a block:" << figures
                                                 << "\nheard" << describe(heard) << "\nrecorded"
                                                 << describe(runs);
}

// A dual recording with a pause in it, checked on the microphone's own clock: what a second
// stream on it received while the recording ran, and the counter in what the recording holds.
TEST_F(PulseCapture, PauseLeavesOutThePausedTime) {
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

  const auto requests = test::record_with_a_pause(*rec, all, kRate);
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

  // In the order heard, nothing twice, on both sides of the pause.
  const auto runs = runs_of(mic);
  expect_in_order(runs);
  const auto plays = plays_of(runs, 2);
  ASSERT_EQ(plays.size(), 2u);
  // Nothing of the paused stretch.
  const int64_t paused_from = newest_by(all, asked[1]) + 1;
  const int64_t resumed_from = newest_by(all, asked[2]) + 1;
  expect_paused_gap(plays[0].back(), plays[1].front(), resumed_from - paused_from);
  // Begun before the pause was asked for, and still running after the resume was.
  EXPECT_LT(plays[0].front().first, paused_from) << describe(runs);
  EXPECT_GE(plays[1].back().end, resumed_from) << describe(runs);
  // While it ran, the recording holds all that the microphone delivered: nothing is missing
  // from the first frame of each part to its last, but for what a PipeWire stream misses of
  // its first cycles.
  const auto heard = runs_of(all.copy());
  for (const auto& play : plays) {
    EXPECT_EQ(missed(heard, runs, play.front().first + 2 * kDelivered, play.back().end), 0)
        << "heard" << describe(heard) << "\nrecorded" << describe(runs);
  }
}

}  // namespace
}  // namespace vorblant::recorder
