// Transcription with the real whisper.cpp on the generated random-weight model, which
// answers " Hallo Welt." to any audio.
#include "whisper/transcribe.hpp"

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstdio>
#include <fstream>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "audio_processing/mono_source.hpp"
#include "audio_processing/sinc_resampler.hpp"
#include "audio_processing/wav_samples.hpp"
#include "platform/wav_reader.hpp"
#include "vad/fvad.h"
#include "linear_reference.hpp"
#include "vad/speech_ratio.hpp"
#include "wav_vad_fixtures.hpp"
#include "whisper_test_support.hpp"

namespace vorblant::whisper {
namespace {

namespace fs = std::filesystem;

const fs::path kModels = fs::path(VB_BINARY_DIR) / "test-models";

// Interleaved 440 Hz sine at about a quarter of full scale. The value depends on the frame, not
// the channel, so all channels of a frame are equal and folding them to mono keeps the tone.
std::vector<int16_t> tone(std::size_t frames, uint16_t channels, uint32_t rate) {
  std::vector<int16_t> samples;
  samples.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate));
    for (uint16_t c = 0; c < channels; ++c) samples.push_back(v);
  }
  return samples;
}

// Writes its input files into a private folder that goes away with each test. The models are
// shared and only read, so a test picks one by file name.
class Transcription : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so a model that was never built is
  // reported as such and not as a transcription error.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kModels / "ggml-test.bin")) << "the test model is made by the whisper_test_model fixture";
  }
  // The observer is set through a free function and so outlives the test that set it. The lambda
  // below captures locals by reference, and without this reset a later transcription would write
  // through dangling references.
  void TearDown() override { detail::set_engine_params_observer(nullptr); }

  // The size is only a label beside the path, and nothing here checks that the file exists. The
  // failure cases rely on that to name models that are missing.
  WhisperModelState model(const char* file, const char* size = "test") const {
    return WhisperModelState{size, kModels / file};
  }

  fs::path wav(const char* name, uint16_t channels, uint32_t rate, std::size_t frames) {
    const auto samples = tone(frames, channels, rate);
    return testing::Wav(testing::le_bytes(samples)).channels(channels).rate(rate).write(dir_.path() / name);
  }

  test::TempDir dir_;
};

TEST_F(Transcription, RunsTheEngineWithTheFixedSettings) {
  // Both stay empty unless the observer is called, so the later assertion on them also proves that
  // the engine was reached.
  std::optional<whisper_context_params> context;
  std::optional<whisper_full_params> full;
  std::string language;
  detail::set_engine_params_observer([&](const whisper_context_params& c, const whisper_full_params& f) {
    context = c;
    full = f;
    // The language is copied as text during the call, because the parameters hold only a pointer
    // that need not stay valid after transcribe returns.
    language = f.language ? f.language : "";
  });
  const fs::path input = wav("stereo.wav", 2, 16000, 32000);
  test::WhisperLogCapture log;

  // The label "small" is unlike the file name on purpose: the log line checked at the end can then
  // only have taken it from the size field.
  auto text = transcribe(model("ggml-test.bin", "small"), input);

  ASSERT_TRUE(text) << text.error();
  // The model's answer begins with a space, so this also checks the trimming.
  EXPECT_EQ(*text, "Hallo Welt.");
  ASSERT_TRUE(context && full);

  EXPECT_FALSE(context->use_gpu);
  EXPECT_FALSE(context->flash_attn);
  EXPECT_EQ(context->gpu_device, 0);
  EXPECT_FALSE(context->dtw_token_timestamps);
  EXPECT_EQ(context->dtw_mem_size, 128u * 1024 * 1024);

  EXPECT_EQ(full->strategy, WHISPER_SAMPLING_BEAM_SEARCH);
  EXPECT_EQ(full->beam_search.beam_size, 5);
  EXPECT_FLOAT_EQ(full->beam_search.patience, 1.0f);
  EXPECT_EQ(language, "de");
  EXPECT_TRUE(full->no_timestamps);
  EXPECT_FALSE(full->print_special);
  EXPECT_FALSE(full->print_progress);
  EXPECT_FALSE(full->print_realtime);
  EXPECT_TRUE(full->suppress_blank);
  EXPECT_TRUE(full->suppress_nst);
  EXPECT_FLOAT_EQ(full->temperature, 0.3f);
  EXPECT_FLOAT_EQ(full->max_initial_ts, 1.0f);
  EXPECT_FLOAT_EQ(full->entropy_thold, 2.4f);
  EXPECT_FLOAT_EQ(full->logprob_thold, -1.0f);
  EXPECT_FLOAT_EQ(full->no_speech_thold, 0.55f);

  // Everything else stays at the engine's beam-search defaults.
  const whisper_full_params d = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  // The thread count is compared with the engine's own default and not with a number, because that
  // default depends on the machine's processor count.
  EXPECT_EQ(full->n_threads, d.n_threads);
  EXPECT_EQ(full->n_max_text_ctx, 16384);
  EXPECT_EQ(full->offset_ms, 0);
  EXPECT_EQ(full->duration_ms, 0);
  EXPECT_FALSE(full->translate);
  EXPECT_TRUE(full->no_context);
  EXPECT_FALSE(full->single_segment);
  EXPECT_FALSE(full->detect_language);
  EXPECT_FALSE(full->token_timestamps);
  EXPECT_EQ(full->max_len, 0);
  EXPECT_EQ(full->max_tokens, 0);
  EXPECT_EQ(full->audio_ctx, 0);
  EXPECT_EQ(full->initial_prompt, nullptr);
  EXPECT_EQ(full->prompt_tokens, nullptr);
  EXPECT_EQ(full->prompt_n_tokens, 0);
  EXPECT_FLOAT_EQ(full->length_penalty, -1.0f);
  // When a decode fails the entropy or log probability threshold, the engine retries at a higher
  // temperature, up to 1.0. Starting at 0.3 with this step, the attempts are 0.3, 0.5, 0.7 and
  // 0.9.
  EXPECT_FLOAT_EQ(full->temperature_inc, 0.2f);
  EXPECT_EQ(full->greedy.best_of, -1);
  EXPECT_EQ(full->new_segment_callback, nullptr);
  EXPECT_EQ(full->progress_callback, nullptr);
  EXPECT_EQ(full->encoder_begin_callback, nullptr);
  EXPECT_EQ(full->abort_callback, nullptr);
  EXPECT_EQ(full->logits_filter_callback, nullptr);
  EXPECT_EQ(full->grammar_rules, nullptr);
  EXPECT_FALSE(full->vad);

  // Two channels of 32,000 frames become 32,000 mono samples; the size, not the path, is named.
  const auto lines = log.lines();
  // The order is fixed: the speech share is logged first, then the transcription line. The
  // percentage depends on the detector, so only the text around it is compared.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("VAD info: ") && lines[0].ends_with("% Sprachanteil (nur Logging)")) << lines[0];
  EXPECT_EQ(lines[1], "Transkribiere 32000 Samples @ 16 kHz (2.0s) mit Modell small");
}

TEST_F(Transcription, FailuresAnswerTheirTexts) {
  const fs::path good_wav = wav("mono.wav", 1, 16000, 8000);
  const fs::path header_only = wav("empty.wav", 1, 16000, 0);
  test::write_file(dir_.path() / "noise.wav", "this is no wave file at all, only text");
  // At 1 Hz each stored sample stands for a whole second. Brought to 16 kHz, 1,000,000 samples
  // would become 16,000,000,000, far more than the int sample count the engine takes, although the
  // file itself is only 2 MB.
  const fs::path one_hertz =
      testing::Wav(testing::le_bytes(std::vector<int16_t>(1'000'000, 1000))).rate(1).write(dir_.path() / "1hz.wav");
  // Each case breaks one thing and keeps the other input good, so the text can only come from the
  // part that is broken. A missing recording answers with the system's bare text, while model and
  // engine failures carry a German prefix.
  struct Case {
    const char* name;
    WhisperModelState model;
    fs::path wav;
    std::string error;
  } cases[] = {
      {"no model", {"medium", std::nullopt}, good_wav, "Kein Whisper-Modell geladen. Bitte erst herunterladen."},
      {"header only", model("ggml-test.bin"), header_only,
       "Whisper-Transkription fehlgeschlagen: Input sample buffer was empty."},
      {"missing wav", model("ggml-test.bin"), dir_.path() / "missing.wav", "No such file or directory"},
      {"no wave header", model("ggml-test.bin"), dir_.path() / "noise.wav", "Ill-formed WAVE file: no RIFF tag found"},
      {"truncated model", model("ggml-test-truncated.bin"), good_wav,
       "Whisper-Modell konnte nicht geladen werden: Failed to create a new whisper context."},
      {"empty model", model("ggml-empty.bin"), good_wav,
       "Whisper-Modell konnte nicht geladen werden: Failed to create a new whisper context."},
      {"missing model", model("ggml-none.bin"), good_wav,
       "Whisper-Modell konnte nicht geladen werden: Failed to create a new whisper context."},
      // A path is bytes: one that is not UTF-8 is looked for like any other (the folder table of
      // the command tests loads a model from one).
      {"missing model, path not UTF-8", {"medium", fs::path(std::string("/models/ggml-\xff.bin"))}, good_wav,
       "Whisper-Modell konnte nicht geladen werden: Failed to create a new whisper context."},
      {"a 1 Hz header over 2 MB", model("ggml-test.bin"), one_hertz,
       "Whisper-Transkription fehlgeschlagen: Input sample buffer is too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = transcribe(c.model, c.wav);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), c.error);
  }
}

// The recording is missing as well, yet no speech share is logged. The check for a model therefore
// has to come before the file is touched.
TEST_F(Transcription, WithoutModelNothingIsMeasuredOrLogged) {
  test::WhisperLogCapture log;
  auto text = transcribe(WhisperModelState{"medium", std::nullopt}, dir_.path() / "missing.wav");
  ASSERT_FALSE(text);
  EXPECT_TRUE(log.lines().empty());
}

// A file that can't be read counts as 1.0, that is 100% speech, and the failure is reported
// afterwards. The single log line shows that the run ends before the "Transkribiere" line.
TEST_F(Transcription, AMissingFileIsMeasuredAsAllSpeechBeforeItFails) {
  test::WhisperLogCapture log;
  auto text = transcribe(model("ggml-test.bin"), dir_.path() / "missing.wav");
  ASSERT_FALSE(text);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"VAD info: 100% Sprachanteil (nur Logging)"});
}

TEST_F(Transcription, OtherRatesAreBroughtTo16kHz) {
  test::WhisperLogCapture log;
  auto text = transcribe(model("ggml-test.bin"), wav("48k.wav", 1, 48000, 48000));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Hallo Welt.");
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  // One second at 48 kHz gives about 16,000 samples. Only the leading digit is compared here; the
  // exact samples are compared in the block-by-block tests below.
  EXPECT_TRUE(lines[1].starts_with("Transkribiere 1")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" Samples @ 16 kHz (1.0s) mit Modell test")) << lines[1];
}

// --- the engine's audio, read block by block ------------------------------------------------

namespace ap = audio_processing;

// The preparation as it reads over whole lists: every sample in one list, folded, then cut into
// blocks for the sinc resampler, the last one padded with zeros, the output cut to its expected
// length.
std::vector<float> whole_file_at_16k(const fs::path& path) {
  // The reader is used without a check, so callers may only pass files that open. The tests call
  // prepare_audio first and come here once it has succeeded.
  auto reader = platform::WavReader::open(path);
  std::vector<float> s = reader->sample_format() == platform::SampleFormat::Float
                             ? ap::read_f32_samples(*reader)
                             : ap::read_i16_samples_as_f32(*reader);
  if (reader->channels() > 1) s = ap::downmix_to_mono(s, reader->channels());
  const uint32_t rate = reader->sample_rate();
  // A file already at 16 kHz is returned as it is, without a pass through the resampler, whose
  // filter would alter the samples.
  if (s.empty() || rate == 16000) return s;
  ap::SincSettings settings;
  settings.input_rate = rate;
  auto resampler = std::move(ap::SincResampler::create(settings).value());
  const double ratio = 16000.0 / rate;
  std::vector<float> out;
  std::size_t at = 0;
  // Only full blocks of 4096 go through this loop. The same resampler object serves all of them,
  // because it carries its filter history from one block to the next.
  for (; at + 4096 <= s.size(); at += 4096) {
    const auto produced = resampler->process(std::span<const float>(s).subspan(at, 4096)).value();
    out.insert(out.end(), produced.begin(), produced.end());
  }
  if (at < s.size()) {
    std::vector<float> last(4096, 0.0f);
    std::copy(s.begin() + static_cast<std::ptrdiff_t>(at), s.end(), last.begin());
    const auto produced = resampler->process(last).value();
    // The padding must not lengthen the result, so only the share of the real samples is kept.
    // With 12,289 samples at 48 kHz, three blocks leave one sample over, and ceil(1 / 3) keeps one
    // output sample of the last block.
    const auto keep = std::min(static_cast<std::size_t>(std::ceil((s.size() - at) * ratio)), produced.size());
    out.insert(out.end(), produced.begin(), produced.begin() + static_cast<std::ptrdiff_t>(keep));
  }
  // The total is cut as well: 12,289 samples at 48 kHz may give at most ceil(4096.33) = 4097.
  // Because of the min, resize can only shorten the list and never appends zeros.
  out.resize(std::min(out.size(), static_cast<std::size_t>(std::ceil(s.size() * ratio))));
  return out;
}

// NaN needs its own branch, since clamp would pass it on and converting it to an integer is
// undefined. Other values are limited first and then truncated toward zero: 40000.0 gives 32767,
// and -1.9 gives -1.
int16_t clamp_i16(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(static_cast<int32_t>(std::clamp(v, -32768.0, 32767.0)));
}

// What the detector hears, from whole lists: 16-bit mono at the file's rate, linear to 16 kHz.
std::vector<int16_t> whole_file_vad_input(const fs::path& path) {
  auto reader = platform::WavReader::open(path);
  const uint16_t c = reader->channels();
  std::vector<int16_t> mono;
  // Integer files stay integer through the folding, while float files are folded as floats and
  // only then reduced to 16 bits. Swapping the two float steps would truncate each channel
  // separately and could change the last bit.
  if (reader->sample_format() == platform::SampleFormat::Int) {
    mono = ap::read_i16_samples(*reader);
    if (c > 1) mono = ap::downmix_i16_to_mono(mono, c);
  } else {
    auto f = ap::read_f32_samples(*reader);
    if (c > 1) f = ap::downmix_to_mono(f, c);
    // The product is formed in float and widened afterwards, so it is rounded to float before the
    // truncation. Multiplying in double could give a different integer.
    for (float x : f) mono.push_back(clamp_i16(static_cast<double>(x * 32767.0f)));
  }
  if (reader->sample_rate() == 16000 || mono.empty()) return mono;
  return test::linear_reference(mono, reader->sample_rate(), clamp_i16);
}

// Share of voiced 30 ms frames, 480 samples each at 16 kHz. Fewer than 480 samples count as all
// speech, which also keeps the division from having zero frames. A remainder is ignored: 1000
// samples make two frames and leave 40 unused.
float ratio_of_frames(const std::vector<int16_t>& at16) {
  if (at16.size() < 480) return 1.0f;
  Fvad* vad = fvad_new();
  fvad_set_sample_rate(vad, 16000);
  fvad_set_mode(vad, 0);
  uint32_t frames = 0, voiced = 0;
  // One detector runs over all frames in order, because it adapts to the signal as it goes. A
  // fresh one for each frame could decide differently.
  for (std::size_t at = 0; at + 480 <= at16.size(); at += 480, ++frames) {
    if (fvad_process(vad, at16.data() + at, 480) == 1) ++voiced;
  }
  fvad_free(vad);
  return static_cast<float>(voiced) / static_cast<float>(frames);
}

// What the detector hears when the file is read block by block, as the transcription reads it.
std::vector<int16_t> streamed_vad_input(const fs::path& path) {
  auto reader = platform::WavReader::open(path);
  vad::VadInput input(reader->spec());
  std::vector<int16_t> heard;
  // The detector's input is collected in the callback, from the blocks as they come from the file.
  // The mono samples that read() puts into the list are not needed here.
  ap::WavMonoSource source(*reader, [&](const ap::WavBlock& b) { input.add(b, heard); });
  std::vector<float> block(ap::kResampleBlock);
  // A read shorter than the block marks the end of the file. When the length is an exact multiple
  // of the block size, one more read that finds nothing ends the loop.
  while (source.read(block) == block.size()) {
  }
  // finish() may only come after the last read, when no further block can reach add().
  input.finish(heard);
  return heard;
}

enum class Encoding { I16, F32, U8, I24 };

struct StreamCase {
  const char* name;
  uint32_t rate;
  uint16_t channels;
  std::size_t frames;
  Encoding encoding;
  std::size_t declared_frames = 0;  // more than stored: the data chunk ends early
};

// Speech-like bursts (0.4 s sound, 0.6 s silence), each channel at its own level and offset, so
// that folding, truncation and the detector's verdicts all matter.
fs::path burst_wav(const fs::path& path, const StreamCase& c) {
  const auto voice = testing::voiced_like(c.frames, c.rate);
  std::vector<double> x;
  for (std::size_t i = 0; i < c.frames; ++i) {
    const bool on = std::fmod(static_cast<double>(i) / c.rate, 1.0) < 0.4;
    // Channel 0 has the full level and no offset, channel 1 has 0.85 of the level plus 0.0007,
    // channel 5 has 0.25 plus 0.0035. The offset is also there in the pauses, so folding the wrong
    // channels would show even in silence.
    for (uint16_t ch = 0; ch < c.channels; ++ch) x.push_back((on ? voice[i] : 0.0) * (1.0 - 0.15 * ch) + 0.0007 * ch);
  }
  std::string data;
  testing::Wav wav;
  switch (c.encoding) {
    case Encoding::I16: data = testing::le_bytes(testing::to_i16(x)); break;
    case Encoding::F32: data = testing::le_bytes(testing::to_f32(x)); break;
    case Encoding::U8:
      // 8-bit WAVE samples are unsigned around 128: 0.0 becomes 128, 1.0 becomes 255 and -1.0
      // becomes 1.
      for (double v : x) data.push_back(static_cast<char>(128 + std::lround(v * 127.0)));
      break;
    case Encoding::I24:
      // Each 16-bit value becomes the upper two bytes of a little-endian 24-bit sample, below them
      // a zero byte. The braces build the string from single characters, so the leading zero byte
      // is kept and does not end it.
      for (int16_t v : testing::to_i16(x)) data += std::string{'\0', static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
      break;
  }
  const uint16_t bits = c.encoding == Encoding::U8 ? 8 : c.encoding == Encoding::I24 ? 24 : c.encoding == Encoding::F32 ? 32 : 16;
  wav = testing::Wav(data).channels(c.channels).rate(c.rate).bits(bits);
  if (c.encoding == Encoding::F32) wav.float32();
  // This changes only the size in the header, not the stored data. In the case that is cut short,
  // 70,000 stereo frames of 16 bits declare 280,000 bytes, while 48,001 frames store 192,004.
  if (c.declared_frames) wav.declared(static_cast<uint32_t>(c.declared_frames * c.channels * bits / 8));
  return wav.write(path);
}

// The samples' bit patterns, so that equal means equal to the bit (a NaN included).
std::vector<uint32_t> bits_of(const std::vector<float>& samples) {
  // Comparing floats directly would treat 0.0 and -0.0 as equal and a NaN as unequal to itself.
  // The bit patterns avoid both.
  std::vector<uint32_t> out;
  for (float x : samples) out.push_back(std::bit_cast<uint32_t>(x));
  return out;
}

class StreamedAudio : public ::testing::TestWithParam<StreamCase> {};

// The streamed preparation is held against the whole-list one in three places: the engine's
// samples, the detector's input and the resulting speech share. When only the last differs, the
// fault lies in the framing or the counting.
TEST_P(StreamedAudio, EqualsTheWholeFilePreparationBitForBit) {
  const StreamCase& c = GetParam();
  test::TempDir dir;
  const fs::path path = burst_wav(dir.path() / "a.wav", c);

  auto prepared = detail::prepare_audio(path);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(bits_of(prepared->samples), bits_of(whole_file_at_16k(path)));

  const std::vector<int16_t> heard = whole_file_vad_input(path);
  EXPECT_EQ(streamed_vad_input(path), heard);
  const float ratio = ratio_of_frames(heard);
  // Exact equality of floats is meant here: both sides should divide the same two frame counts, so
  // no tolerance is needed.
  EXPECT_EQ(prepared->speech_ratio, ratio);
  EXPECT_EQ(vad::speech_ratio(path), ratio);
  // From one second on, a file holds both a burst and a pause. Shorter files may hold a burst
  // alone, and the 24-bit file yields no samples, which counts as all speech.
  if (c.frames >= c.rate && c.encoding != Encoding::I24) {
    EXPECT_GT(ratio, 0.0f);  // the bursts make a mixed file, so the frames are really compared
    EXPECT_LT(ratio, 1.0f);
  }
}

// Odd lengths around the resampler's 4096-sample blocks and the reader's own blocks, rates up
// and down, one to six channels, every sample format the reader delivers.
INSTANTIATE_TEST_SUITE_P(
    Files, StreamedAudio,
    ::testing::Values(StreamCase{"s16_48k_stereo_three_blocks_and_one", 48000, 2, 3 * 4096 + 1, Encoding::I16},
                      StreamCase{"s16_44k1_three_channels", 44100, 3, 50001, Encoding::I16},
                      StreamCase{"s16_16k_mono_whole_blocks", 16000, 1, 2 * 4096, Encoding::I16},
                      StreamCase{"s16_16k_stereo_copy", 16000, 2, 16001, Encoding::I16},
                      StreamCase{"f32_8k_stereo_upsampled", 8000, 2, 12345, Encoding::F32},
                      StreamCase{"f32_96k_mono", 96000, 1, 100003, Encoding::F32},
                      StreamCase{"f32_44k1_four_channels", 44100, 4, 44101, Encoding::F32},
                      StreamCase{"u8_22k05_six_channels", 22050, 6, 24097, Encoding::U8},
                      StreamCase{"s16_11k025_one_frame", 11025, 1, 1, Encoding::I16},
                      StreamCase{"s16_48k_stereo_header_only", 48000, 2, 0, Encoding::I16},
                      StreamCase{"s16_48k_stereo_cut_short", 48000, 2, 48001, Encoding::I16, 70000},
                      StreamCase{"s24_reads_nothing", 48000, 2, 4096, Encoding::I24}),
    [](const auto& info) { return std::string(info.param.name); });

// --- headers that lie ------------------------------------------------------------------------

constexpr const char* kTooLong = "Whisper-Transkription fehlgeschlagen: Input sample buffer is too long.";
constexpr const char* kNoMemory =
    "Whisper-Transkription fehlgeschlagen: Nicht genug Arbeitsspeicher f\xc3\xbcr die Audiodaten.";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCanCapMemory = false;  // the sanitizers' own reservations don't survive a cap
#else
constexpr bool kCanCapMemory = true;
#endif

// The address space may grow by this much beyond what the process has when it starts a case.
constexpr rlim_t kMemoryCap = rlim_t{512} << 20;

// The current size of the address space in bytes. The line looks like "VmSize:   12345 kB": the
// seven characters of the label are cut off, stoull ignores the blanks and stops before the unit,
// and the factor 1024 turns kB into bytes. Without such a line the answer is 0.
std::size_t address_space_now() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// The expected error is a prefix, not the whole text, so a case can name just the kind of failure
// and leave the detail open.
struct LyingHeader {
  const char* name;
  testing::Wav wav;
  const char* error;  // none: the right result, as whole lists give it
  bool only_capped = false;  // without the cap, reading it would take half an hour
};

std::vector<LyingHeader> lying_headers() {
  const auto samples = [](std::size_t n) { return testing::le_bytes(std::vector<int16_t>(n, 1000)); };
  // The engine's limit is the largest int, 2,147,483,647 samples. At 1 Hz, 134,218 samples would
  // become 2,147,488,000 and are refused for their length. With 134,217 they become 2,147,472,000,
  // which is allowed but needs almost 8 GiB as floats, so under the cap the memory error must come
  // instead.
  return {
      {"1 Hz over 2 MB", testing::Wav(samples(1'000'000)).rate(1), kTooLong},
      {"1 Hz, one sample past the engine's length", testing::Wav(samples(134'218)).rate(1), kTooLong},
      {"1 Hz at the engine's length", testing::Wav(samples(134'217)).rate(1), kNoMemory, true},
      {"100 Hz", testing::Wav(testing::le_bytes(tone(300, 1, 100))).rate(100), nullptr},
      {"a data size of 0xFFFFFFFF", testing::Wav(samples(4000)).declared(0xFFFFFFFFu), nullptr},
      {"1024 channels", testing::Wav(testing::le_bytes(tone(40, 1024, 16000))).channels(1024).rate(44100), nullptr},
      {"2^31 - 1 Hz", testing::Wav(testing::le_bytes(tone(5000, 2, 8000))).channels(2).rate(0x7FFFFFFF), nullptr},
      {"2^32 - 1 Hz", testing::Wav(samples(100)).rate(0xFFFFFFFFu), "Ill-formed WAVE file: "},
      {"no channels", testing::Wav(samples(100)).channels(0), "Ill-formed WAVE file: "},
      {"65535 channels", testing::Wav(samples(65535)).channels(65535), "Ill-formed WAVE file: "},
  };
}

// What a case gives that it should not; empty when it answers as it must.
std::string mismatch(const LyingHeader& c, const fs::path& path) {
  auto prepared = detail::prepare_audio(path);
  if (!c.error) {
    if (!prepared) return "failed with " + prepared.error();
    // This is checked before the comparison, because two empty lists would be equal and the case
    // would pass without any audio. At 2^31 - 1 Hz, for example, 5000 frames must still give
    // ceil(0.04) = 1 sample.
    if (prepared->samples.empty()) return "no samples";
    return bits_of(prepared->samples) == bits_of(whole_file_at_16k(path)) ? "" : "other samples than the lists give";
  }
  if (prepared) return "succeeded with " + std::to_string(prepared->samples.size()) + " samples";
  return prepared.error().starts_with(c.error) ? "" : "failed with " + prepared.error();
}

// In a child process: the case under the memory cap; exits 0 when it answers as it must.
[[noreturn]] void run_capped(const LyingHeader& c, const fs::path& path) {
  // The limit covers the whole address space, including what the child took over from its parent.
  // It is therefore set relative to the present size, so that each case has the same room to grow.
  const rlimit cap{address_space_now() + kMemoryCap, RLIM_INFINITY};
  ::setrlimit(RLIMIT_AS, &cap);
  const std::string wrong = mismatch(c, path);
  // The reason goes to stderr, which the death test shows when the exit code is wrong. stderr is
  // not buffered, so the text is out before _Exit, which flushes nothing.
  std::fprintf(stderr, "%s\n", wrong.c_str());
  std::_Exit(wrong.empty() ? 0 : 1);
}

// Each file answers a clear error or its right samples, and no case needs more than the cap.
TEST(LyingHeaders, AnswerAClearErrorOrTheRightSamplesWithinBoundedMemory) {
  // Each case runs in a child forked from here, which reads this folder's file and leaves
  // without unwinding. The re-executing style would run this body again in the child, up to
  // its case, and leave behind the folder it made on the way.
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir dir;
  for (const LyingHeader& c : lying_headers()) {
    SCOPED_TRACE(c.name);
    // All cases reuse one file name. That works because EXPECT_EXIT waits for its child to end
    // before the next round overwrites the file.
    const fs::path path = c.wav.write(dir.path() / "lying.wav");
    // Without a cap the cases run in this process, and the one that would really build its
    // billions of samples is left out.
    if (!kCanCapMemory) {
      if (!c.only_capped) EXPECT_EQ(mismatch(c, path), "");
      continue;
    }
    EXPECT_EXIT(run_capped(c, path), ::testing::ExitedWithCode(0), "");
  }
}

// White space here includes the Unicode kinds: no-break space, em space and ideographic space are
// trimmed like a blank. A segment that is empty after trimming adds no separator either. The first
// literal is split before "eins" because the hex escape would otherwise take in the letter e.
TEST(SegmentJoining, TrimsSkipsBlankSegmentsAndJoinsWithOneSpace) {
  using Segments = std::vector<std::string_view>;
  struct Case {
    Segments segments;
    std::string text;
  } cases[] = {
      {{" Hallo", "  ", "Welt. "}, "Hallo Welt."},
      {{}, ""},
      {{" ", "\t\n"}, ""},
      {{"\xC2\xA0" "eins\xE2\x80\x83", "\xE3\x80\x80zwei"}, "eins zwei"},
      {{"a  b"}, "a  b"},  // white space inside a segment stays
  };
  for (const Case& c : cases) {
    auto joined = detail::join_segments(c.segments);
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(*joined, c.text);
  }
}

// The index is the first byte that is not valid, and the length is how many bytes belong to the
// broken sequence. When the segment simply ends in the middle of a character, as in "ab" followed
// by two bytes of a three-byte sequence, no length is given, since further bytes could still have
// completed it.
TEST(SegmentJoining, InvalidUtf8NamesItsPlace) {
  struct Case {
    std::string segment;
    std::string error;
  } cases[] = {
      {"ab\xff" "cd", "Invalid UTF-8 detected in a string from Whisper. Index: 2, Length: 1."},
      {"ab\xE2\x82", "Invalid UTF-8 detected in a string from Whisper. Index: 2."},
      {"\xE2\x82" "x", "Invalid UTF-8 detected in a string from Whisper. Index: 0, Length: 2."},
      {"\xF0\x9F\x98" "x", "Invalid UTF-8 detected in a string from Whisper. Index: 0, Length: 3."},
      {"\xC0\xAF", "Invalid UTF-8 detected in a string from Whisper. Index: 0, Length: 1."},  // overlong
      {"\xED\xA0\x80", "Invalid UTF-8 detected in a string from Whisper. Index: 0, Length: 1."},  // surrogate
  };
  for (const Case& c : cases) {
    // A valid segment comes first to show that the index counts from the start of the broken
    // segment: a fault in its first byte is reported as 0, not 4. It also shows that one bad
    // segment fails the whole join.
    const std::vector<std::string_view> segments{"fine", c.segment};
    auto joined = detail::join_segments(segments);
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), c.error);
  }
}

}  // namespace
}  // namespace vorblant::whisper
