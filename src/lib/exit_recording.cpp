#include "lib/exit_recording.hpp"

#include <memory>
#include <system_error>

#include "lib/path_text.hpp"
#include "lib/recording_commands.hpp"
#include "platform/logging.hpp"
#include "recorder/recorder.hpp"

namespace vorblant {

Result<std::optional<std::filesystem::path>> keep_recording_at_exit(AppState& state) {
  // Waits for a start or stop that is still under way: a start's recorder is then kept, a
  // stop's is gone.
  auto recording = state.is_recording.lock();
  if (!*recording) return std::optional<std::filesystem::path>();
  std::unique_ptr<recorder::Recorder> recorder = std::move(*state.recorder.lock());
  if (!recorder) return std::optional<std::filesystem::path>();
  auto kept = stop_and_keep_recording(std::move(recorder));
  *recording = false;
  *state.is_paused.lock() = false;
  if (!kept) {
    log::lib().error("Laufende Aufnahme beim Beenden nicht gespeichert: {}", kept.error());
    return err(kept.error());
  }
  if (kept->empty) {
    // Nothing was captured, and nothing transcribes it now: a header alone is no recording.
    std::error_code ignored;
    std::filesystem::remove(kept->path, ignored);
    return std::optional<std::filesystem::path>();
  }
  log::lib().info("Laufende Aufnahme beim Beenden gespeichert: {}", path_text(kept->path));
  return std::optional<std::filesystem::path>(kept->path);
}

}  // namespace vorblant
