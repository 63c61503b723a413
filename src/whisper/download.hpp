#pragma once
// Fetching a model file from the model host into the models folder, with progress events:
// "model-download-start" (size), "model-download-progress" (percent), then exactly one of
// "model-download-done" (null) and "model-download-error" (text).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "build_config.hpp"
#include "platform/event_sink.hpp"
#include "platform/guarded.hpp"
#include "platform/http.hpp"
#include "platform/result.hpp"
#include "whisper/model.hpp"

namespace vorblant::whisper {

// Where models come from. The defaults are the build's settings and the libcurl client.
struct DownloadSettings {
  std::string host = build_config::kModelHost;        // "https://huggingface.co"
  std::string account = build_config::kModelAccount;  // "ggerganov"
  std::shared_ptr<platform::HttpClient> http;          // none: platform::make_http_client()
};

// <host>/<account>/whisper.cpp/resolve/main/ggml-<size>.bin
std::string model_url(const DownloadSettings& settings, std::string_view size);

// Downloads ggml-<size>.bin into the models folder and answers its path. The body goes into
// a temporary file beside it that takes the final name only when complete. Emits the
// progress events (not start, done or error).
Result<std::filesystem::path> download_model(EventSink& app, std::string_view size,
                                             const DownloadSettings& settings = {});

// Body of the detached download thread: start event, download, then on success makes the
// file the current model and emits done under the model lock; on failure emits the error.
// The model record is AppState's, shared with the state's lifetime:
//   std::shared_ptr<Guarded<WhisperModelState>>(app_state, &app_state->whisper_model)
// `ending` runs once, before the last event (so a page that answers that event with a new
// download finds this one over), or at the thread's end when there is no last event.
void model_download_thread(std::shared_ptr<EventSink> app, std::string size,
                           std::shared_ptr<Guarded<WhisperModelState>> model,
                           DownloadSettings settings = {}, std::function<void()> ending = {});

}  // namespace vorblant::whisper
