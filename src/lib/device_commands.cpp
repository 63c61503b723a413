#include "lib/device_commands.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

#include "lib/path_text.hpp"
#include "platform/logging.hpp"

namespace vorblant {

void set_audio_input(AppState& state, std::optional<std::string> device_name) {
  *state.audio_input.lock() = std::move(device_name);
}

std::string device_choice_debug_form(const std::optional<std::string>& device_name) {
  if (!device_name) return "None";
  std::string out = "Some(\"";
  const std::string& name = *device_name;
  auto escape_code_point = [&out](unsigned code_point) { out += fmt::format("\\u{{{:x}}}", code_point); };
  for (size_t i = 0; i < name.size(); ++i) {
    char ch = name[i];
    auto c = static_cast<unsigned char>(ch);
    // U+0080..U+009F are control characters too; in UTF-8 they are 0xC2 0x80..0x9F.
    if (c == 0xC2 && i + 1 < name.size()) {
      auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        escape_code_point(next);
        ++i;
        continue;
      }
    }
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          escape_code_point(c);
        } else {
          out += ch;
        }
    }
  }
  return out + "\")";
}

void set_system_audio_device(AppState& state, std::optional<std::string> device_name) {
  // Written before the lock, so the choice shows in the log even while the command waits.
  log::lib().info("System-Audio-Gerät: {}", device_choice_debug_form(device_name));
  *state.system_audio_device.lock() = std::move(device_name);
}

nlohmann::json whisper_model_status(AppState& state) {
  auto model = state.whisper_model.lock();
  bool ready = false;
  std::string path;
  if (model->path) {
    std::error_code ec;
    auto status = std::filesystem::status(*model->path, ec);
    ready = !ec && status.type() != std::filesystem::file_type::not_found;
    path = path_text(*model->path);
  }
  return {{"model", model->size}, {"path", path}, {"ready", ready}};
}

Result<void> download_whisper_model(std::shared_ptr<EventSink> app, std::string model, SharedAppState state,
                                    whisper::DownloadSettings settings) {
  // Each download is a thread, a connection and a partial file as large as the model, and its
  // events name no download: downloads side by side would only cost, and mix their progress.
  {
    auto running = state->model_download.lock();
    if (*running == model) {
      log::lib().info("Download von Modell {} läuft bereits", model);
      return {};
    }
    if (*running) return err("Es läuft bereits ein Download: Modell \"" + **running + "\".");
    *running = model;
  }
  // Runs at the thread's end too, where nothing may throw; a slot whose lock was poisoned
  // (memory ran out while it was held) stays taken.
  auto free_slot = [state]() noexcept {
    try {
      *state->model_download.lock() = std::nullopt;
    } catch (...) {
    }
  };
  std::shared_ptr<Guarded<whisper::WhisperModelState>> model_state(state, &state->whisper_model);
  try {
    std::thread(whisper::model_download_thread, std::move(app), std::move(model), std::move(model_state),
                std::move(settings), free_slot)
        .detach();
  } catch (const std::system_error& e) {
    free_slot();
    return err(std::string("Der Download kann jetzt nicht starten: ") + e.what());
  }
  return {};
}

Result<void> install_blackhole() { return err("BlackHole ist nur auf macOS verfügbar."); }

}  // namespace vorblant
