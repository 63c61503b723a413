// Transcription with the real whisper.cpp on the generated random-weight model, which
// answers " Hallo Welt." to any audio.
#include "whisper/transcribe.hpp"

#include <whisper.h>

#include <cmath>

#include <gtest/gtest.h>

#include "wav_vad_fixtures.hpp"
#include "whisper_test_support.hpp"

namespace vorblant::whisper {
namespace {

namespace fs = std::filesystem;

const fs::path kModels = fs::path(VB_BINARY_DIR) / "test-models";

std::vector<int16_t> tone(std::size_t frames, uint16_t channels, uint32_t rate) {
  std::vector<int16_t> samples;
  samples.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate));
    for (uint16_t c = 0; c < channels; ++c) samples.push_back(v);
  }
  return samples;
}

class Transcription : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kModels / "ggml-test.bin")) << "the test model is made by the whisper_test_model fixture";
  }
  void TearDown() override { detail::set_engine_params_observer(nullptr); }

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
  std::optional<whisper_context_params> context;
  std::optional<whisper_full_params> full;
  std::string language;
  detail::set_engine_params_observer([&](const whisper_context_params& c, const whisper_full_params& f) {
    context = c;
    full = f;
    language = f.language ? f.language : "";
  });
  const fs::path input = wav("stereo.wav", 2, 16000, 32000);
  test::WhisperLogCapture log;

  auto text = transcribe(model("ggml-test.bin", "small"), input);

  ASSERT_TRUE(text) << text.error();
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
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("VAD info: ") && lines[0].ends_with("% Sprachanteil (nur Logging)")) << lines[0];
  EXPECT_EQ(lines[1], "Transkribiere 32000 Samples @ 16 kHz (2.0s) mit Modell small");
}

TEST_F(Transcription, FailuresAnswerTheirTexts) {
  const fs::path good_wav = wav("mono.wav", 1, 16000, 8000);
  const fs::path header_only = wav("empty.wav", 1, 16000, 0);
  test::write_file(dir_.path() / "noise.wav", "this is no wave file at all, only text");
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
      {"model path not UTF-8", {"medium", fs::path(std::string("/models/ggml-\xff.bin"))}, good_wav,
       "Ungültiger Modellpfad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = transcribe(c.model, c.wav);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), c.error);
  }
}

TEST_F(Transcription, WithoutModelNothingIsMeasuredOrLogged) {
  test::WhisperLogCapture log;
  auto text = transcribe(WhisperModelState{"medium", std::nullopt}, dir_.path() / "missing.wav");
  ASSERT_FALSE(text);
  EXPECT_TRUE(log.lines().empty());
}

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
  EXPECT_TRUE(lines[1].starts_with("Transkribiere 1")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" Samples @ 16 kHz (1.0s) mit Modell test")) << lines[1];
}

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
    const std::vector<std::string_view> segments{"fine", c.segment};
    auto joined = detail::join_segments(segments);
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), c.error);
  }
}

}  // namespace
}  // namespace vorblant::whisper
