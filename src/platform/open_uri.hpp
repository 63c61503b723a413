#pragma once
// Opening an address with the desktop's default handler of its scheme (for web addresses the
// user's browser), without a shell: GIO looks the handler up and starts it directly.
#include <functional>
#include <string>

#include "platform/result.hpp"

namespace vorblant::platform {

// Starts the default handler with the address and returns without waiting for it. Fails with
// the system's text when no handler is set or it can't be started.
Result<void> open_with_default_handler(const std::string& uri);

// How callers open addresses; tests record instead of starting a browser.
using UriOpener = std::function<Result<void>(const std::string& uri)>;

}  // namespace vorblant::platform
