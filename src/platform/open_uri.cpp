/*
 * Asks GIO to start the handler and turns a failure into a Result, copying the message before the
 * GError is freed.
 */
#include "platform/open_uri.hpp"

#include <gio/gio.h>

namespace vorblant::platform {

Result<void> open_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "the default handler could not be started";
  g_clear_error(&error);
  return err(std::move(text));
}

}  // namespace vorblant::platform
