#pragma once
// Choosing the recording devices and managing the speech model.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_state.hpp"
#include "platform/event_sink.hpp"
#include "platform/result.hpp"
#include "whisper/download.hpp"

namespace vorblant {

// The microphone of the next recording; none: the default input device.
void set_audio_input(AppState& state, std::optional<std::string> device_name);

// The system-audio device of the next recording; none: microphone only. Logs the choice.
void set_system_audio_device(AppState& state, std::optional<std::string> device_name);

// How a device choice is written to the log: None, or Some("name") with quotes, backslashes
// and control characters escaped, so a name can't forge log lines.
std::string device_choice_debug_form(const std::optional<std::string>& device_name);

// WhisperModelStatus: {"model": size, "path": text or "", "ready": whether something is there}.
nlohmann::json whisper_model_status(AppState& state);

// Starts the download of a model on a detached thread of its own and returns at once. One
// download runs at a time: a call for the size that is downloading joins it (its events reach
// every page), and a call for another size fails with a text naming the running one.
Result<void> download_whisper_model(std::shared_ptr<EventSink> app, std::string model, SharedAppState state,
                                    whisper::DownloadSettings settings);

// System audio through BlackHole exists only on macOS: always fails.
Result<void> install_blackhole();

}  // namespace vorblant
