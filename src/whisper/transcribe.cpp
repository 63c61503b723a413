/*
 * Turns a WAV file into text with whisper.cpp. The audio is prepared first: one pass over the file
 * feeds both the 16 kHz resampler and the speech meter, whose ratio is logged here and doesn't
 * decide whether the engine runs. Then the model is loaded anew for this call, the engine runs
 * over all samples at once, and its segments are checked, trimmed and joined. Failures come back
 * as error texts; the only state shared between calls is the parameter observer, kept under its
 * mutex.
 */
#include "whisper/transcribe.hpp"

#include <whisper.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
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
constexpr const char* kTooLong = "Whisper-Transkription fehlgeschlagen: Input sample buffer is too long.";
constexpr const char* kNoMemory =
    "Whisper-Transkription fehlgeschlagen: Nicht genug Arbeitsspeicher für die Audiodaten.";

// Guards params_observer, which may be replaced while another thread is transcribing.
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

// Fields not set here keep the library's defaults for beam search. The language is fixed to
// German, so none is detected, and the print flags keep the engine from writing to standard
// output.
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
// A state is freed apart from its context, because the context is made without one.
struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};

// The engine reads the model through a file of ours. Given the path instead, it logs it, and its
// logging breaks on a message of 1024 bytes or more, which a deep home folder reaches; the path
// is opened as the bytes it is, whatever they encode.
whisper_context* load_model(const std::filesystem::path& path, const whisper_context_params& params) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
  if (!file) return nullptr;
  whisper_model_loader loader{};
  loader.context = file.get();
  // The engine takes the answer as a count of bytes; with an element size of 1, fread's count is
  // just that.
  loader.read = [](void* f, void* out, std::size_t n) { return std::fread(out, 1, n, static_cast<std::FILE*>(f)); };
  loader.eof = [](void* f) { return std::feof(static_cast<std::FILE*>(f)) != 0; };
  // Does nothing because the unique_ptr above owns the file; closing it here too would close it
  // twice.
  loader.close = [](void*) {};
  return whisper_init_with_params_no_state(&loader, params);
}

Result<detail::PreparedAudio> read_for_engine(const std::filesystem::path& wav_path) {
  auto reader = platform::WavReader::open(wav_path);
  if (!reader) {
    log_speech_ratio(vad::unreadable_file_ratio(reader.error()));
    return err(reader.error());
  }
  // The meter hears every block the resampler reads, so the file is read once for both.
  vad::SpeechMeter meter(reader->spec());
  // The lambda holds the meter by reference and the source works on the reader, so both are
  // declared before the source and outlive it.
  audio_processing::WavMonoSource source(*reader, [&meter](const audio_processing::WavBlock& b) { meter.add(b); });
  // A header may claim a rate of 1 Hz for a few kilobytes of samples: a 16 kHz length the
  // engine couldn't take is refused before a list of that size is asked for.
  const std::size_t at_16k = audio_processing::max_16k_length(source.max_samples(), reader->sample_rate());
  // The engine takes its sample count as an int. INT_MAX samples at 16 kHz are about 134,218
  // seconds, a little over 37 hours.
  if (at_16k > static_cast<std::size_t>(INT_MAX)) {
    log_speech_ratio(meter.finish());
    return err(kTooLong);
  }
  detail::PreparedAudio prepared;
  prepared.samples = audio_processing::resample_to_16k(source, reader->sample_rate());
  // Must follow the resampling, which is what draws the blocks through the source to the meter;
  // asked earlier, the ratio would miss them.
  prepared.speech_ratio = meter.finish();
  log_speech_ratio(prepared.speech_ratio);
  return prepared;
}

}  // namespace

namespace detail {

void set_engine_params_observer(EngineParamsObserver observer) {
  std::lock_guard lock(observer_mutex);
  params_observer = std::move(observer);
}

Result<PreparedAudio> prepare_audio(const std::filesystem::path& wav_path) {
  // Every list here is sized by the file; one that can't be had answers, it doesn't throw.
  try {
    return read_for_engine(wav_path);
  } catch (const std::bad_alloc&) {
    // The lists are already released by the unwinding when this runs. A length_error, thrown when
    // a vector is asked for more than it could ever hold, gets the same answer below; other
    // exceptions pass through.
    return err(kNoMemory);
  } catch (const std::length_error&) {
    return err(kNoMemory);
  }
}

// Joins with single spaces: " Hallo", "" and " Welt " give "Hallo Welt". One segment with invalid
// UTF-8 fails the whole text, and no segments at all give an empty string, not an error.
Result<std::string> join_segments(std::span<const std::string_view> segments) {
  std::string out;
  for (std::string_view segment : segments) {
    if (auto bad = platform::find_utf8_error(segment)) {
      std::string text = "Invalid UTF-8 detected in a string from Whisper. Index: " + std::to_string(bad->valid_up_to);
      // The length is named only when the checker gives one: "Index: 3, Length: 1." or else just
      // "Index: 3."
      text += bad->error_length ? ", Length: " + std::to_string(*bad->error_length) + "." : ".";
      return err(std::move(text));
    }
    const std::string_view trimmed = text::trim(segment);
    // Skipped before the separator is added, so a blank segment leaves no double space.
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
  // A reference into prepared, which has to stay alive until the engine has run.
  const std::vector<float>& samples = prepared->samples;
  log::whisper().info("Transkribiere {} Samples @ 16 kHz ({:.1f}s) mit Modell {}", samples.size(),
                      static_cast<float>(samples.size()) / 16000.0f, model.size);

  const whisper_context_params cparams = context_params();
  std::unique_ptr<whisper_context, ContextDeleter> ctx(load_model(*model.path, cparams));
  if (!ctx) return err(std::string("Whisper-Modell konnte nicht geladen werden: ") + kNoContext);
  // Declared after ctx, so it is destroyed first: the state is freed while its context still
  // exists.
  std::unique_ptr<whisper_state, StateDeleter> state(whisper_init_state(ctx.get()));
  if (!state) return err(std::string("Whisper-State Fehler: ") + kNoContext);

  const whisper_full_params params = decoding_params();
  {
    std::lock_guard lock(observer_mutex);
    // Runs with the mutex held, so an observer must not call set_engine_params_observer. It comes
    // before the length checks and thus sees the parameters even for empty audio.
    if (params_observer) params_observer(cparams, params);
  }
  if (samples.empty()) return err("Whisper-Transkription fehlgeschlagen: Input sample buffer was empty.");
  // Checks the real count, after the earlier check of the estimate, since the cast to int below
  // relies on it.
  if (samples.size() > static_cast<std::size_t>(INT_MAX)) return err(kTooLong);
  const int code = whisper_full_with_state(ctx.get(), state.get(), params, samples.data(), static_cast<int>(samples.size()));
  if (code != 0) {
    return err("Whisper-Transkription fehlgeschlagen: Generic whisper error. Varies depending on the function. Error code: " +
               std::to_string(code));
  }

  const int n = whisper_full_n_segments_from_state(state.get());
  std::vector<std::string_view> segments;
  // A negative count would turn into a huge size in the cast; taken as 0, it reserves nothing, and
  // the loop doesn't run either.
  segments.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
    // The views point at text owned by the state, so they hold only while it lives; join_segments
    // copies the text out before that ends. A null pointer becomes an empty segment, which the
    // join skips.
    segments.emplace_back(segment ? segment : "");
  }
  auto joined = detail::join_segments(segments);
  if (!joined) return err("Whisper Segment-Text Fehler: " + joined.error());
  return joined;
}

}  // namespace vorblant::whisper
