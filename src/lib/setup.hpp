#pragma once
// The setup hook: once the event loop is ready, the global shortcut and then window "main" on
// the start page.
#include <filesystem>

#include "platform/app_handle.hpp"
#include "platform/result.hpp"

namespace vorblant {

inline constexpr const char* kRecordingShortcut = "Super+Shift+R";

// Registers the shortcut (a failure ends here: no window opens), then builds window "main".
// Returns the first error met, which ends the start-up.
Result<void> setup_app(AppHandle& app);

// Where window "main"'s web view keeps its storage: <application data folder>/webview_data,
// or ".webview_data" in the working folder when the data folder can't be determined.
std::filesystem::path main_webview_data_dir(AppHandle& app);

// Window "main" as it opens on the start page.
WindowSpec main_window_spec(std::filesystem::path data_dir);

}  // namespace vorblant
