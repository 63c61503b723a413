#include "whisper/transcribe.hpp"

#include <whisper.h>

#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "audio_processing/mono_source.hpp"
#include "audio_processing/resample.hpp"
#include "platform/logging.hpp"
#include "platform/utf8.hpp"
#include "platform/wav_reader.hpp"
#include "vad/speech_ratio.hpp"
#include "whisper/unicode_text.hpp"

namespace vorblant::whisper {

namespace {

constexpr const char* kNoContext = "Failed to create a new whisper context.";

std::mutex observer_mutex;
detail::EngineParamsObserver params_observer;

whisper_context_params context_params() {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_mem_size = std::size_t{128} * 1024 * 1024;
  return params;
}

void log_speech_ratio(float ratio) {
  log::whisper().info("VAD info: {:.0f}% Sprachanteil (nur Logging)", ratio * 100.0f);
}

whisper_full_params decoding_params() {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  params.strategy = WHISPER_SAMPLING_BEAM_SEARCH;
  params.beam_search.beam_size = 5;
  params.beam_search.patience = 1.0f;
  params.language = "de";
  params.no_timestamps = true;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.suppress_blank = true;
  params.suppress_nst = true;
  params.temperature = 0.3f;
  params.max_initial_ts = 1.0f;
  params.entropy_thold = 2.4f;
  params.logprob_thold = -1.0f;
  params.no_speech_thold = 0.55f;
  return params;
}

struct ContextDeleter {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};

}  // namespace

namespace detail {

void set_engine_params_observer(EngineParamsObserver observer) {
  std::lock_guard lock(observer_mutex);
  params_observer = std::move(observer);
}

Result<PreparedAudio> prepare_audio(const std::filesystem::path& wav_path) {
  auto reader = platform::WavReader::open(wav_path);
  if (!reader) {
    log_speech_ratio(vad::unreadable_file_ratio(reader.error()));
    return err(reader.error());
  }
  // The meter hears every block the resampler reads, so the file is read once for both.
  vad::SpeechMeter meter(reader->spec());
  audio_processing::WavMonoSource source(*reader, [&meter](const audio_processing::WavBlock& b) { meter.add(b); });
  PreparedAudio prepared;
  prepared.samples = audio_processing::resample_to_16k(source, reader->sample_rate());
  prepared.speech_ratio = meter.finish();
  log_speech_ratio(prepared.speech_ratio);
  return prepared;
}

Result<std::string> join_segments(std::span<const std::string_view> segments) {
  std::string out;
  for (std::string_view segment : segments) {
    if (auto bad = platform::find_utf8_error(segment)) {
      std::string text = "Invalid UTF-8 detected in a string from Whisper. Index: " + std::to_string(bad->valid_up_to);
      text += bad->error_length ? ", Length: " + std::to_string(*bad->error_length) + "." : ".";
      return err(std::move(text));
    }
    const std::string_view trimmed = text::trim(segment);
    if (trimmed.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(trimmed);
  }
  return out;
}

}  // namespace detail

Result<std::string> transcribe(const WhisperModelState& model, const std::filesystem::path& wav_path) {
  if (!model.path) return err("Kein Whisper-Modell geladen. Bitte erst herunterladen.");

  auto prepared = detail::prepare_audio(wav_path);
  if (!prepared) return err(prepared.error());
  const std::vector<float>& samples = prepared->samples;
  log::whisper().info("Transkribiere {} Samples @ 16 kHz ({:.1f}s) mit Modell {}", samples.size(),
                      static_cast<float>(samples.size()) / 16000.0f, model.size);

  const std::string& model_path = model.path->native();
  if (platform::find_utf8_error(model_path)) return err("Ungültiger Modellpfad");

  const whisper_context_params cparams = context_params();
  std::unique_ptr<whisper_context, ContextDeleter> ctx(
      whisper_init_from_file_with_params_no_state(model_path.c_str(), cparams));
  if (!ctx) return err(std::string("Whisper-Modell konnte nicht geladen werden: ") + kNoContext);
  std::unique_ptr<whisper_state, StateDeleter> state(whisper_init_state(ctx.get()));
  if (!state) return err(std::string("Whisper-State Fehler: ") + kNoContext);

  const whisper_full_params params = decoding_params();
  {
    std::lock_guard lock(observer_mutex);
    if (params_observer) params_observer(cparams, params);
  }
  if (samples.empty()) return err("Whisper-Transkription fehlgeschlagen: Input sample buffer was empty.");
  if (samples.size() > static_cast<std::size_t>(INT_MAX)) {
    return err("Whisper-Transkription fehlgeschlagen: Input sample buffer is too long.");
  }
  const int code = whisper_full_with_state(ctx.get(), state.get(), params, samples.data(), static_cast<int>(samples.size()));
  if (code != 0) {
    return err("Whisper-Transkription fehlgeschlagen: Generic whisper error. Varies depending on the function. Error code: " +
               std::to_string(code));
  }

  const int n = whisper_full_n_segments_from_state(state.get());
  std::vector<std::string_view> segments;
  segments.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
    segments.emplace_back(segment ? segment : "");
  }
  auto joined = detail::join_segments(segments);
  if (!joined) return err("Whisper Segment-Text Fehler: " + joined.error());
  return joined;
}

}  // namespace vorblant::whisper
