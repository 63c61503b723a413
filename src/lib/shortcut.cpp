/*
 * Turns a press of the shortcut into an event for the pages, chosen by the recording flag. A free
 * flag is read at once; a held one is waited for in a job queued with OrderedWaits.
 */
#include "lib/shortcut.hpp"

#include <nlohmann/json.hpp>

#include "lib/app_state.hpp"
#include "lib/ordered_waits.hpp"

namespace vorblant {

namespace {

void send(AppHandle& app, bool recording) {
  // A failed emission is dropped: nothing to retry, nobody to tell.
  (void)app.emit(recording ? "shortcut-stop-recording" : "shortcut-start-recording", nullptr);
}

}  // namespace

void handle_global_shortcut(const std::shared_ptr<AppHandle>& app, std::string_view /*shortcut*/,
                            ShortcutState state) {
  if (state == ShortcutState::Released) return;
  emit_shortcut_event(app);
}

void emit_shortcut_event(const std::shared_ptr<AppHandle>& app) {
  SharedAppState state = app->state<AppState>();
  std::shared_ptr<OrderedWaits> waits = app->state<OrderedWaits>();
  auto try_now = [&] {
    bool recording;
    {
      auto lock = state->is_recording.try_lock();
      if (!lock) return false;
      recording = **lock;
    }
    send(*app, recording);
    return true;
  };
  // The job can run after this function has returned, so it holds shared owners instead of
  // references.
  waits->run(app, try_now, [app, state] {
    bool recording = *state->is_recording.lock();
    send(*app, recording);
  });
}

}  // namespace vorblant
