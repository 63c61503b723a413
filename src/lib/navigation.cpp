#include "lib/navigation.hpp"

#include "lib/setup.hpp"
#include "platform/logging.hpp"
#include "platform/url.hpp"

namespace vorblant {

Result<void> navigate_to_app(AppHandle& app, const std::string& url, DocumentScript document_script) {
  auto parsed = platform::parse_url(url);
  if (!parsed) return err(parsed.error());
  if (!app.has_window("main")) return err("Window 'main' not found");
  // The hand-off address carries the session's tokens in its query.
  log::lib().info("Navigating to: {}", platform::without_query_and_fragment(parsed->href));

  // Title and sizes as window "main"; the web storage stays in the framework's default folder.
  WindowSpec spec = main_window_spec({});
  spec.label = "app";
  spec.data_dir.reset();
  spec.url = parsed->href;
  spec.external = true;
  spec.document_script = std::move(document_script);
  // Window "main" stays hidden for good, so without this the program would run on unseen.
  spec.closing_ends_program = true;
  if (auto created = app.create_window(std::move(spec)); !created) return err(created.error());
  (void)app.hide_window("main");
  return {};
}

Result<void> open_url(const std::string& url, const platform::UriOpener& open) {
  auto parsed = platform::parse_url(url);
  if (!parsed) return err(parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return err("Nur http- und https-Adressen können geöffnet werden.");
  }
  // The parser's form is handed on, so the handler reads exactly the address that was checked.
  return open(parsed->href);
}

}  // namespace vorblant
