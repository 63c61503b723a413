#pragma once
// The global shortcut Super+Shift+R: a press tells the pages to start or to stop a recording,
// chosen by the recording flag. The shortcut itself starts or stops nothing.
#include <memory>
#include <string_view>

#include "platform/app_handle.hpp"

namespace vorblant {

// The handler that the global-shortcut service calls for every event of the shortcut. A
// release is ignored; which shortcut fired is not looked at, there is only one.
void handle_global_shortcut(const std::shared_ptr<AppHandle>& app, std::string_view shortcut,
                            ShortcutState state);

// Sends "shortcut-stop-recording" while a recording runs, else "shortcut-start-recording",
// payload null, to all pages. While stop_recording holds the flag, the press waits off the main
// loop (the OrderedWaits in the managed state) and then sends what matches the flag as the stop
// left it; presses keep their order.
void emit_shortcut_event(const std::shared_ptr<AppHandle>& app);

}  // namespace vorblant
