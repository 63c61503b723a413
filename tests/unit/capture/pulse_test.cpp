// Capture against the test's audio server, a PulseAudio daemon (tests/support/pulse-start.sh)
// or PipeWire's pulse server (pipewire-start.sh): the monitor of the null sink "Testmikrofon"
// (float32 mono 48 kHz) as microphone, which hears what a ToneFeed plays into that sink in real
// time, and the monitor of the null sink "Loopback" (stereo 44.1 kHz) as system-audio device.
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
#include "listener.hpp"
#include "pulse_fixture.hpp"
#include "tone_feed.hpp"

namespace vorblant::recorder {
namespace {

using namespace std::chrono_literals;
using platform::PulseAudioHost;
using test::PulseCapture;

constexpr const char* kMic = "Monitor of Testmikrofon";
constexpr const char* kLoopback = "Monitor of Loopback";
// Only PulseAudio has it; pipewire-pulse lacks the module.
constexpr const char* kSine = "Sine source at 440 Hz";

// A tone of amplitude 0.5, the same on every channel.
std::function<float(uint64_t)> tone(double hz, uint32_t rate) {
  return [hz, rate](uint64_t k) {
    return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(k) / rate));
  };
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

bool on_pipewire() { return pactl({"info"}).find("PipeWire") != std::string::npos; }

TEST_F(PulseCapture, SourcesAreTheInputDevicesByDescription) {
  PulseAudioHost host;
  const auto expected = on_pipewire() ? std::vector<std::string>{kLoopback, kMic}
                                      : std::vector<std::string>{kLoopback, kSine, kMic};
  EXPECT_EQ(names(host), expected);
  auto fallback = host.default_input_device();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->name(), on_pipewire() ? kMic : kSine);
}

TEST_F(PulseCapture, LookupByExactNameAndDefaultConfiguration) {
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
       {"monitor of Testmikrofon", "Monitor of Testmikrofon ", "Testmikrofon", "Loopback", "", "tone"}) {
    auto r = find_input_device(host, wanted);
    ASSERT_TRUE(r) << wanted;
    EXPECT_EQ(*r, nullptr) << wanted;
  }

  auto odd = (*mic)->build_input_stream(
      {40, 48000}, [](auto) {}, [](const auto&) {});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "The requested stream configuration is not supported by the device.");
}

TEST_F(PulseCapture, DualRecordingMixesTheLoopbackIntoTheMicrophone) {
  test::ToneFeed voice("tone", 48000, 1, tone(440, 48000));
  test::ToneFeed computer("loop", 44100, 2, tone(1000, 44100));
  ASSERT_TRUE(voice.wait_playing() && computer.wait_playing());
  PulseAudioHost host;
  test::RecorderLog log;
  auto created = Recorder::create(host, kMic, kLoopback);
  ASSERT_TRUE(created) << created.error();
  auto rec = std::move(*created);
  EXPECT_TRUE(rec->dual());
  EXPECT_EQ(rec->mic_rate(), 48000u);
  EXPECT_EQ(rec->mic_channels(), 1);
  EXPECT_EQ(rec->system_rate(), 44100u);  // downmixed and resampled at the stop
  EXPECT_EQ(rec->system_channels(), 2);
  // The active time on the microphone's own clock: what a second stream on it, running all
  // along, received between the requests.
  test::Captured heard;
  auto listener = test::capture_into(host, kMic, {1, 48000}, heard);
  ASSERT_TRUE(listener && listener->play());
  ASSERT_TRUE(heard.wait_flowing());
  const auto requests = test::record_with_a_pause(*rec, heard, 48000);
  ASSERT_TRUE(requests);
  const auto& asked = *requests;
  const auto wav = test::stop_and_read(std::move(rec));
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->rate, 48000u);
  EXPECT_EQ(wav->channels, 1);
  // Nothing captured is lost, and the paused second is left out: the file holds what the other
  // stream received while the recording ran. Where the server puts each request in the audio
  // is unknown from here: late on a loaded machine, by as much as the load holds it up. So the
  // file is held against the paused second: a pause not taken would add a second, a resume not
  // taken would lose one, and half of it is left to the server's lateness.
  const auto at = [&](int i) { return static_cast<int64_t>(heard.count_by(asked[i])); };
  const int64_t active = at(1) - at(0) + at(3) - at(2);
  const int64_t paused = at(2) - at(1);
  const auto frames = static_cast<int64_t>(wav->samples.size());
  std::printf("the file holds %+.1f ms against the active time\n", (frames - active) / 48.0);
  EXPECT_GT(frames, active - paused / 2);
  EXPECT_LT(frames, active + paused / 2);
  // The microphone's tone at its level, the loopback's tone mixed in at three quarters of its
  // 0.5, little else. Measured per 100 ms: the tone's phase jumps where the pause was, so over
  // the whole file its stretches could cancel one another; and PulseAudio's null sink holds
  // back what it may still rewind (up to 2 s) from its monitor, so there the loopback covers
  // only the first part of the file.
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

TEST_F(PulseCapture, ADeviceThatDisappearsEndsItsStreamAndTheStopKeepsWhatCame) {
  PulseAudioHost host;
  test::RecorderLog log;
  ExtraSink vanishing("vanishing", "device.description=Vanishing");
  ASSERT_TRUE(vanishing.loaded());
  auto created = Recorder::create(host, kMic, "Monitor of Vanishing");
  ASSERT_TRUE(created) << created.error();
  auto rec = std::move(*created);
  ASSERT_TRUE(rec->dual());
  ASSERT_TRUE(rec->start());
  // A quarter of a second recorded before the device goes.
  ASSERT_TRUE(test::eventually([&] { return rec->mic_buffer()->lock()->size() >= 48000 / 4; }));
  vanishing.unload();
  const std::string gone = "The requested device is no longer available. For example, it has been unplugged.";
  EXPECT_TRUE(log.wait_for({spdlog::level::err, "System-Audio-Fehler: " + gone}));
  const auto path = rec->wav_path();
  ASSERT_TRUE(Recorder::stop(std::move(rec)));
  const auto wav = test::read_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_GE(wav->samples.size(), 48000u / 4);

  // The microphone itself vanishing: the next pause reports it, the stop still writes.
  ExtraSink mic_sink("vanishing_mic", "device.description=Unplugged");
  auto mic_rec = Recorder::create(host, "Monitor of Unplugged", std::nullopt);
  ASSERT_TRUE(mic_rec) << mic_rec.error();
  ASSERT_TRUE((*mic_rec)->start());
  mic_sink.unload();
  ASSERT_TRUE(log.wait_for({spdlog::level::err, "Mikrofon-Fehler: " + gone}));
  auto paused = (*mic_rec)->pause();
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error(), "the device associated with the stream is no longer available");
  const auto mic_path = (*mic_rec)->wav_path();
  EXPECT_TRUE(Recorder::stop(std::move(*mic_rec)));
  EXPECT_TRUE(test::read_wav(mic_path)) << "the stop still writes";

  // A device gone before the recording begins is not found.
  auto later = Recorder::create(host, "Monitor of Unplugged", std::nullopt);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "Eingabegerät 'Monitor of Unplugged' nicht gefunden.");
}

// An exception out of a data callback (the buffer can't grow, its lock was poisoned) would
// unwind through libpulse and end the process, and the recording with it. It ends only that
// stream, with an error; the blocks before it were delivered.
TEST_F(PulseCapture, AnExceptionInTheDataCallbackEndsItsStreamNotTheProcess) {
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
    ASSERT_TRUE(changed.wait_for(lock, 1min, [&] { return !errors.empty(); })) << c.error;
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

TEST_F(PulseCapture, OddDescriptionsFromTheServerAreNamesLikeAnyOther) {
  PulseAudioHost host;
  struct Case {
    const char* sink;
    const char* properties;
    const char* name;
    bool on_pipewire;  // pipewire-pulse splits module arguments at blanks, quoted or not
  } cases[] = {
      {"quotes", R"("device.description='Say \"hi\" now'")", "Monitor of Say \"hi\" now", false},
      {"apostrophe", R"(device.description=It\'s)", "Monitor of It\\'s", true},
      {"newline", "'device.description=\"Line1\nLine2\"'", "Monitor of Line1\nLine2", false},
  };
  const bool pipewire = on_pipewire();
  std::vector<std::unique_ptr<ExtraSink>> sinks;
  for (const Case& c : cases) {
    if (pipewire && !c.on_pipewire) continue;
    sinks.push_back(std::make_unique<ExtraSink>(c.sink, c.properties));
    ASSERT_TRUE(sinks.back()->loaded()) << c.sink;
  }
  const auto listed = names(host);
  for (const Case& c : cases) {
    if (pipewire && !c.on_pipewire) continue;
    const std::string name = c.name;
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    auto rec = Recorder::create(host, name, name);
    ASSERT_TRUE(rec) << name << ": " << rec.error();
    EXPECT_FALSE((*rec)->dual()) << "one device as microphone and system audio is opened once";
    auto beside = Recorder::create(host, std::nullopt, name);
    ASSERT_TRUE(beside) << name << ": " << beside.error();
    EXPECT_TRUE((*beside)->dual()) << name << " as system audio beside the default microphone";
  }
  auto empty = Recorder::create(host, "", std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Eingabegerät '' nicht gefunden.");
}

}  // namespace
}  // namespace vorblant::recorder
