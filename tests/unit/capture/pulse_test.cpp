// Capture against a real PulseAudio daemon started by tests/support/pulse-start.sh: a 440 Hz
// sine source "Sine source at 440 Hz" (float32 mono 48 kHz) as microphone and the monitor of a
// null sink "Loopback" (s16 stereo 44.1 kHz) as system-audio device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <numbers>
#include <span>
#include <thread>

#include "capture_support.hpp"
#include "platform/pulse_audio_host.hpp"
#include "recorder/devices.hpp"
#include "recorder/recorder.hpp"

namespace vorblant::recorder {
namespace {

using namespace std::chrono_literals;
using platform::PulseAudioHost;

constexpr const char* kMic = "Sine source at 440 Hz";
constexpr const char* kLoopback = "Monitor of Loopback";

// Runs a shell command (pactl, sox) against the test daemon; its output, trimmed.
std::string sh(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Runs pactl with these arguments, no shell between; its output, trimmed.
std::string pactl(std::vector<std::string> args) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv{const_cast<char*>("pactl")};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("pactl", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A null sink loaded for one test and unloaded at its end (unless the test did).
class ExtraSink {
 public:
  ExtraSink(const std::string& sink_name, const std::string& properties) {
    module_ = pactl({"load-module", "module-null-sink", "sink_name=" + sink_name,
                     "sink_properties=" + properties});
  }
  ~ExtraSink() { unload(); }
  void unload() {
    if (!module_.empty()) pactl({"unload-module", module_});
    module_.clear();
  }
  bool loaded() const {
    return !module_.empty() && module_.find_first_not_of("0123456789") == std::string::npos;
  }

 private:
  std::string module_;
};

std::vector<std::string> names(PulseAudioHost& host) {
  auto devices = host.input_devices();
  EXPECT_TRUE(devices) << devices.error();
  return devices ? input_device_names(*devices) : std::vector<std::string>{};
}

// Amplitude of the component at `hz` (a single-bin DFT over the whole signal).
double amplitude_at(std::span<const int16_t> s, uint32_t rate, double hz) {
  double re = 0, im = 0;
  const double w = 2 * std::numbers::pi * hz / rate;
  for (size_t i = 0; i < s.size(); ++i) {
    re += s[i] / 32767.0 * std::cos(w * static_cast<double>(i));
    im -= s[i] / 32767.0 * std::sin(w * static_cast<double>(i));
  }
  return 2 * std::hypot(re, im) / static_cast<double>(s.size());
}

// The amplitude at `hz` in each 100 ms of a 48 kHz signal (whole cycles of 440 and 1000 Hz).
std::vector<double> amplitudes_per_tenth(const std::vector<int16_t>& s, double hz) {
  constexpr size_t kTenth = 4800;
  std::vector<double> out;
  for (size_t at = 0; at + kTenth <= s.size(); at += kTenth) {
    out.push_back(amplitude_at(std::span<const int16_t>(s).subspan(at, kTenth), 48000, hz));
  }
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

TEST(PulseCapture, SourcesAreTheInputDevicesByDescription) {
  PulseAudioHost host;
  EXPECT_EQ(names(host), (std::vector<std::string>{kLoopback, kMic}));
  auto fallback = host.default_input_device();
  ASSERT_NE(fallback, nullptr);
  EXPECT_TRUE(fallback->name() == kMic || fallback->name() == kLoopback);
}

TEST(PulseCapture, LookupByExactNameAndDefaultConfiguration) {
  PulseAudioHost host;
  auto mic = find_input_device(host, kMic);
  ASSERT_TRUE(mic) << mic.error();
  ASSERT_NE(*mic, nullptr);
  auto mic_config = (*mic)->default_input_config();
  ASSERT_TRUE(mic_config) << mic_config.error();
  EXPECT_EQ(mic_config->channels, 1);
  EXPECT_EQ(mic_config->sample_rate, 48000u);

  auto loop = find_input_device(host, kLoopback);
  ASSERT_TRUE(loop);
  ASSERT_NE(*loop, nullptr);
  auto loop_config = (*loop)->default_input_config();
  ASSERT_TRUE(loop_config);
  EXPECT_EQ(loop_config->channels, 2);
  EXPECT_EQ(loop_config->sample_rate, 44100u);

  // Case, blanks, the output device itself and the empty name match nothing.
  for (const char* wanted :
       {"sine source at 440 Hz", "Sine source at 440 Hz ", "Loopback", "", "mic"}) {
    auto r = find_input_device(host, wanted);
    ASSERT_TRUE(r) << wanted;
    EXPECT_EQ(*r, nullptr) << wanted;
  }

  auto odd = (*mic)->build_input_stream(
      {40, 48000}, [](auto) {}, [](const auto&) {});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "The requested stream configuration is not supported by the device.");
}

// A tone played into the loopback sink while it lives, as the computer's own sound.
class LoopbackTone {
 public:
  explicit LoopbackTone(int hz) {
    pid_ = sh("(sox -q -n -t raw -r 44100 -c 2 -e floating-point -b 32 - synth 30 sine " +
              std::to_string(hz) +
              " vol 0.5 | pacat --playback -d loop --format=float32le --rate=44100 --channels=2) "
              ">/dev/null 2>&1 & echo $!");
    // On a loaded machine the two programs take a while to start: wait until the sink plays.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!playing() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
  }
  ~LoopbackTone() { sh("pkill -P " + pid_ + "; kill " + pid_ + " 2>/dev/null"); }

 private:
  static bool playing() {
    const std::string sinks = pactl({"list", "short", "sinks"});
    const size_t at = sinks.find("\tloop\t");
    return at != std::string::npos && sinks.substr(at, sinks.find('\n', at) - at).ends_with("RUNNING");
  }

  std::string pid_;
};

// A microphone that delivers in real time: a pipe source fed with a 440 Hz tone (amplitude
// 0.5) by a thread that writes only the samples that are due and drops what the pipe can't
// take, as a device drops what nobody reads. (The sine source renders up to two seconds ahead
// whenever its latency changes, on every pause and resume, so it can't time a recording.)
class RealTimeMic {
 public:
  static constexpr const char* kName = "Testmikrofon";

  RealTimeMic() {
    const auto fifo = dir_.path() / "mic.fifo";
    module_ = pactl({"load-module", "module-pipe-source", "source_name=testmic",
                     "file=" + fifo.string(), "format=float32le", "rate=48000", "channels=1",
                     std::string("source_properties=device.description=") + kName});
    writer_ = std::thread([this, fifo] { write(fifo); });
  }
  ~RealTimeMic() {
    running_ = false;
    writer_.join();
    pactl({"unload-module", module_});
  }

 private:
  void write(const std::filesystem::path& fifo) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    ::fcntl(fd, F_SETPIPE_SZ, 4096);  // a short pipe keeps no backlog while nobody reads
    const auto start = std::chrono::steady_clock::now();
    uint64_t k = 0;
    std::vector<float> block;
    while (running_) {
      const auto due = static_cast<uint64_t>(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 48000);
      block.clear();
      for (; k < due; ++k)
        block.push_back(0.5f *
                        static_cast<float>(std::sin(2 * std::numbers::pi * 440 * k / 48000.0)));
      if (!block.empty()) (void)!::write(fd, block.data(), block.size() * sizeof(float));
      std::this_thread::sleep_for(5ms);
    }
    ::close(fd);
  }

  test::TempDir dir_;
  std::string module_;
  std::atomic<bool> running_{true};
  std::thread writer_;
};

TEST(PulseCapture, DualRecordingMixesTheLoopbackIntoTheSineTone) {
  PulseAudioHost host;
  LoopbackTone tone(1000);
  test::RecorderLog log;
  auto created = Recorder::create(host, kMic, kLoopback);
  ASSERT_TRUE(created) << created.error();
  auto rec = std::move(*created);
  EXPECT_TRUE(rec->dual());
  EXPECT_EQ(rec->mic_rate(), 48000u);
  EXPECT_EQ(rec->mic_channels(), 1);
  EXPECT_EQ(rec->system_rate(), 44100u);  // downmixed and resampled at the stop
  EXPECT_EQ(rec->system_channels(), 2);
  ASSERT_TRUE(rec->start());
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(rec->pause());
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(rec->resume());
  std::this_thread::sleep_for(1s);
  const auto path = rec->wav_path();
  auto written = Recorder::stop(std::move(rec));
  ASSERT_TRUE(written) << written.error();

  const auto wav = test::read_wav(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->rate, 48000u);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_GE(wav->samples.size(), 3 * 48000u - 960);  // nothing captured is lost
  // The microphone's tone at its level, the loopback's tone mixed in at three quarters of its
  // 0.5, little else. Measured per 100 ms: the sine source may restart its phase when the
  // stream is resumed (more often on a loaded machine), so over the whole file the stretches
  // of its tone can cancel one another; and the null sink's monitor delivers in blocks of up
  // to 2 s, so the loopback covers only the first part of the file.
  const double a440 = median(amplitudes_per_tenth(wav->samples, 440));
  EXPECT_NEAR(a440, 0.5, 0.025);
  const auto a1000 = amplitudes_per_tenth(wav->samples, 1000);
  ASSERT_FALSE(a1000.empty());
  EXPECT_NEAR(*std::max_element(a1000.begin(), a1000.end()), 0.375, 0.025);
  for (double hz : {300.0, 420.0, 460.0, 700.0, 1300.0}) {
    EXPECT_LT(median(amplitudes_per_tenth(wav->samples, hz)), a440 / 20) << hz;
  }
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().text.starts_with("WAV geschrieben (")) << lines.back().text;
}

TEST(PulseCapture, PauseLeavesOutThePausedTime) {
  RealTimeMic mic;
  PulseAudioHost host;
  auto created = Recorder::create(host, RealTimeMic::kName, kLoopback);
  ASSERT_TRUE(created) << created.error();
  auto rec = std::move(*created);
  EXPECT_EQ(rec->mic_rate(), 48000u);
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  ASSERT_TRUE(rec->start());
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(rec->pause());
  const auto t1 = Clock::now();
  std::this_thread::sleep_for(1s);
  const auto t2 = Clock::now();
  ASSERT_TRUE(rec->resume());
  std::this_thread::sleep_for(1s);
  const auto path = rec->wav_path();
  const auto t3 = Clock::now();
  auto written = Recorder::stop(std::move(rec));
  ASSERT_TRUE(written) << written.error();
  const double active = std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count();

  const auto wav = test::read_wav(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->rate, 48000u);
  EXPECT_EQ(wav->channels, 1);
  // The pipe source reads in bursts, so its stream runs up to a few blocks ahead of real time;
  // on a loaded machine the feeding thread also falls behind it. Either way the paused second
  // (which would make it about 4 s) is left out.
  const double seconds = static_cast<double>(wav->samples.size()) / 48000.0;
  EXPECT_LT(seconds, active + 0.1) << "active " << active;
  EXPECT_GT(seconds, active - 0.5) << "active " << active;
  // The tone is there (its level is not: samples dropped by the pipe break its phase).
  const double a440 = amplitude_at(wav->samples, 48000, 440);
  EXPECT_GT(a440, 3 * amplitude_at(wav->samples, 48000, 300));
  EXPECT_GT(a440, 3 * amplitude_at(wav->samples, 48000, 700));
}

TEST(PulseCapture, ADeviceThatDisappearsEndsItsStreamAndTheStopKeepsWhatCame) {
  PulseAudioHost host;
  test::RecorderLog log;
  ExtraSink vanishing("vanishing", "device.description=Vanishing");
  ASSERT_TRUE(vanishing.loaded());
  auto created = Recorder::create(host, kMic, "Monitor of Vanishing");
  ASSERT_TRUE(created) << created.error();
  auto rec = std::move(*created);
  ASSERT_TRUE(rec->dual());
  ASSERT_TRUE(rec->start());
  std::this_thread::sleep_for(500ms);
  vanishing.unload();
  std::this_thread::sleep_for(300ms);
  const std::string gone =
      "System-Audio-Fehler: The requested device is no longer available. For example, it has "
      "been unplugged.";
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const test::LogLine& l) {
    return l.level == spdlog::level::err && l.text == gone;
  }));
  const auto path = rec->wav_path();
  ASSERT_TRUE(Recorder::stop(std::move(rec)));
  const auto wav = test::read_wav(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(wav);
  EXPECT_GT(wav->samples.size(), 48000u / 4);

  // The microphone itself vanishing: the next pause reports it, the stop still writes.
  ExtraSink mic_sink("vanishing_mic", "device.description=Unplugged");
  auto mic_rec = Recorder::create(host, "Monitor of Unplugged", std::nullopt);
  ASSERT_TRUE(mic_rec) << mic_rec.error();
  ASSERT_TRUE((*mic_rec)->start());
  mic_sink.unload();
  std::this_thread::sleep_for(300ms);
  auto paused = (*mic_rec)->pause();
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error(), "the device associated with the stream is no longer available");
  EXPECT_TRUE(Recorder::stop(std::move(*mic_rec)));

  // A device gone before the recording begins is not found.
  auto later = Recorder::create(host, "Monitor of Unplugged", std::nullopt);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "Eingabegerät 'Monitor of Unplugged' nicht gefunden.");
}

// An exception out of a data callback (the buffer can't grow, its lock was poisoned) would
// unwind through libpulse and end the process, and the recording with it. It ends only that
// stream, with an error; the blocks before it were delivered.
TEST(PulseCapture, AnExceptionInTheDataCallbackEndsItsStreamNotTheProcess) {
  struct Case {
    std::function<void()> fail;
    std::string error;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "A backend-specific error has occurred: out of memory"},
      {[] { throw Unrecoverable("PoisonError: a lock was poisoned"); },
       "A backend-specific error has occurred: PoisonError: a lock was poisoned"},
  };
  PulseAudioHost host;
  for (const auto& c : cases) {
    auto mic = find_input_device(host, kMic);
    ASSERT_TRUE(mic && *mic);
    std::mutex mutex;
    std::condition_variable changed;
    int blocks = 0;
    std::vector<std::string> errors;
    auto built = (*mic)->build_input_stream(
        {1, 48000},
        [&](std::span<const float>) {
          std::lock_guard g(mutex);
          if (++blocks == 3) c.fail();
        },
        [&](const std::string& text) {
          std::lock_guard g(mutex);
          errors.push_back(text);
          changed.notify_all();
        });
    ASSERT_TRUE(built) << built.error();
    auto stream = std::move(*built);
    ASSERT_TRUE(stream->play());
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !errors.empty(); })) << c.error;
    lock.unlock();
    std::this_thread::sleep_for(200ms);
    lock.lock();
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(errors, std::vector<std::string>{c.error});
    lock.unlock();
    auto paused = stream->pause();
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error(), "A backend-specific error has occurred: Internal error");
  }
}

TEST(PulseCapture, OddDescriptionsFromTheServerAreNamesLikeAnyOther) {
  PulseAudioHost host;
  ExtraSink quotes("quotes", R"("device.description='Say \"hi\" now'")");
  ExtraSink apostrophe("apostrophe", R"(device.description=It\'s)");
  ExtraSink newline("newline", "'device.description=\"Line1\nLine2\"'");
  ASSERT_TRUE(quotes.loaded() && apostrophe.loaded() && newline.loaded());
  const std::vector<std::string> odd = {"Monitor of Say \"hi\" now", "Monitor of It\\'s",
                                        "Monitor of Line1\nLine2"};
  const auto listed = names(host);
  for (const auto& name : odd) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    auto rec = Recorder::create(host, name, name);
    ASSERT_TRUE(rec) << name << ": " << rec.error();
    EXPECT_TRUE((*rec)->dual());
  }
  auto empty = Recorder::create(host, "", std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Eingabegerät '' nicht gefunden.");
}

}  // namespace
}  // namespace vorblant::recorder
