#include "lib/exit_recording.hpp"

#include <system_error>

#include "lib/path_text.hpp"
#include "lib/transcription_commands.hpp"
#include "platform/logging.hpp"

namespace vorblant {

Result<std::optional<std::filesystem::path>> keep_recording_at_exit(AppState& state) {
  // Waits for a start or stop that is still under way: a start's recorder is then kept, a
  // stop's is gone.
  auto recording = state.is_recording.lock();
  if (!*recording || !*state.recorder.lock()) return std::optional<std::filesystem::path>();
  auto stopped = stop_and_keep(state, recording);
  if (!stopped) {
    log::lib().error("Laufende Aufnahme beim Beenden nicht gespeichert: {}", stopped.error());
    return err(stopped.error());
  }
  // Nothing transcribes it now, so the temporary copy has no use left once the kept one is
  // there.
  if (stopped->kept != stopped->wav) {
    std::error_code ignored;
    std::filesystem::remove(stopped->wav, ignored);
  }
  log::lib().info("Laufende Aufnahme beim Beenden gespeichert: {}", path_text(stopped->kept));
  return std::optional<std::filesystem::path>(stopped->kept);
}

}  // namespace vorblant
