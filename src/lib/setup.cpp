/*
 * Describes the main window with fixed sizes, its storage folder and the bridge script, and hands
 * that to the app handle once the shortcut is registered.
 */
#include "lib/setup.hpp"

#include "lib/bridge_injection.hpp"

namespace vorblant {

std::filesystem::path main_webview_data_dir(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return ".webview_data";
  return *dir / "webview_data";
}

WindowSpec main_window_spec(std::filesystem::path data_dir) {
  WindowSpec spec;
  spec.label = "main";
  spec.title = "Vorblant";
  spec.width = 1280;
  spec.height = 900;
  spec.min_width = 900;
  spec.min_height = 600;
  spec.data_dir = std::move(data_dir);
  // external keeps its default false, so this names a page of the app protocol.
  spec.url = "index.html";
  spec.document_script = inject_bridge_on_page_load();
  return spec;
}

Result<void> setup_app(AppHandle& app) {
  if (auto registered = app.register_shortcut(kRecordingShortcut); !registered) return registered;
  return app.create_window(main_window_spec(main_webview_data_dir(app)));
}

}  // namespace vorblant
