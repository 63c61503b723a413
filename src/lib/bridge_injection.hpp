#pragma once
// The bridge's way into the pages of the hosted application: a script that every window
// of the program runs by itself, never an evaluation on request (which would count as a user's
// gesture in the page).
#include <string>
#include <string_view>

#include "platform/app_handle.hpp"

namespace vorblant {

// The document script that injects the bridge into each page of the hosted application of
// this build once the page has been parsed.
DocumentScript inject_bridge_on_page_load();

// The hosted application's origin for a host setting ("app.example", "app.example:8443"):
// "https://" and the host in lower case, with its port unless that is 443. Empty when the
// setting names no host.
std::string hosted_app_origin(std::string_view app_host);

// What the document script runs: the bridge script, only in a document whose origin is exactly
// `origin` (scheme, host and port).
std::string bridge_page_script(std::string_view origin);

// The bridge script as compiled in.
std::string_view bridge_script();

}  // namespace vorblant
