// A stop when memory runs out: every allocation the stop makes may be the one that fails. The
// captured audio stays on the disk as a WAV file, the answer is a text, the state is idle,
// and the next commands work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "capture/capture_support.hpp"
#include "commands_support.hpp"
#include "lib/transcription_commands.hpp"
#include "recorder/mixdown.hpp"

namespace {

// Allocations with operator new on the thread that armed the switch: the n-th one fails, or
// every one of at least a size. Other threads (the audio host's) are left alone.
thread_local bool armed = false;
thread_local long countdown = -1;
thread_local std::size_t fail_from_size = SIZE_MAX;
thread_local long counted = 0;

void* allocate(std::size_t size) {
  if (armed) {
    ++counted;
    if (countdown-- == 0 || size >= fail_from_size) throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vorblant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A dual recording whose microphone (stereo, 48 kHz) fails after half a second while the
// system audio (stereo, 44.1 kHz) runs a second: the stop folds the system track to one
// channel and runs the recording on to its end.
class StopUnderMemoryPressure : public testing::CommandsTest {
 protected:
  StopUnderMemoryPressure() {
    platform::MemoryDeviceSpec loop = testing::device_named("Loop");
    loop.config = {2, 44100};
    host.add_device(loop);
    *state->system_audio_device.lock() = "Loop";
  }

  // Starts and captures; the frames the WAV file must hold.
  uint64_t record() {
    EXPECT_TRUE(call("start_recording").ok());
    auto streams = host.streams();
    auto mic_stream = streams[streams.size() - 2];
    auto loop_stream = streams[streams.size() - 1];
    EXPECT_TRUE(mic_stream->push(std::vector<float>(2 * 24000, 0.25f)));
    EXPECT_TRUE(mic_stream->push_error("The requested device is no longer available."));
    mic_stream->wait_delivered();
    EXPECT_TRUE(loop_stream->push(std::vector<float>(2 * 44100, 0.5f)));
    loop_stream->wait_delivered();
    return recorder::system_frames(44100, 44100, 48000);
  }

  // stop_recording on this thread with the switch armed; any exception is a failure.
  Result<json> stop(long fail_at, std::size_t fail_size = SIZE_MAX) {
    countdown = fail_at;
    fail_from_size = fail_size;
    counted = 0;
    armed = true;
    Result<json> answer = err("threw");
    try {
      answer = stop_recording(*state, *app);
    } catch (const std::exception& e) {
      armed = false;
      ADD_FAILURE() << "stop_recording threw " << e.what();
    }
    armed = false;
    return answer;
  }

  // The recording lies on the disk as one WAV file of the whole length, in the recordings
  // folder or the temporary one; it is removed for the next round.
  void expect_kept(uint64_t frames, const std::string& label) {
    std::vector<fs::path> wavs;
    for (const auto& folder : {home.recordings(), home.tmp()}) {
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".wav") wavs.push_back(entry.path());
      }
    }
    ASSERT_EQ(wavs.size(), 1u) << label;
    const auto wav = test::read_wav(wavs[0]);
    ASSERT_TRUE(wav) << label;
    EXPECT_EQ(wav->channels, 2) << label;
    EXPECT_EQ(wav->samples.size(), 2 * frames) << label;
    // The system audio alone, after the microphone's end.
    EXPECT_EQ(wav->samples[2 * (frames * 3 / 4)], recorder::to_pcm16(0.5f * recorder::kSystemGain)) << label;
    fs::remove(wavs[0]);
  }

  void expect_next_commands_work(const std::string& label) {
    auto now = call("get_recording_state");
    ASSERT_TRUE(now.ok()) << label << ": " << now.error();
    EXPECT_EQ(*now, (json{{"recording", false}, {"paused", false}})) << label;
    EXPECT_FALSE(state->is_recording.is_poisoned()) << label;
    EXPECT_FALSE(state->whisper_model.is_poisoned()) << label;
  }
};

TEST_F(StopUnderMemoryPressure, NoLargeAllocationIsNeeded) {
  const uint64_t frames = record();
  auto answer = stop(-1, 256 * 1024);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Kein Whisper-Modell geladen. Bitte erst herunterladen.");
  expect_kept(frames, "allocations of 256 KiB and more fail");
  expect_next_commands_work("allocations of 256 KiB and more fail");
}

TEST_F(StopUnderMemoryPressure, AnyOneAllocationFailingKeepsTheRecording) {
  uint64_t frames = record();
  ASSERT_FALSE(stop(-1).ok());
  const long allocations = counted;
  ASSERT_GT(allocations, 0);
  expect_kept(frames, "no allocation fails");
  for (long k = 0; k < allocations; ++k) {
    const std::string label = "allocation " + std::to_string(k) + " of " + std::to_string(allocations) + " fails";
    frames = record();
    auto answer = stop(k);
    if (!answer.ok()) {
      EXPECT_FALSE(answer.error().empty()) << label;
    }
    expect_kept(frames, label);
    expect_next_commands_work(label);
    if (HasFailure()) break;
  }
  ASSERT_TRUE(call("start_recording").ok());
}

}  // namespace
}  // namespace vorblant
