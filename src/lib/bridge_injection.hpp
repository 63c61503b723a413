#pragma once
// The page-load hook of the windows: evaluates the bridge script in pages of the hosted
// application.
#include <string>
#include <string_view>

#include "platform/app_handle.hpp"

namespace vorblant {

void inject_bridge_on_page_load(const PageLoad& load);

// Whether a page address belongs to the hosted application: scheme https and exactly its host
// (any port, path, query and fragment).
bool is_hosted_app_page(std::string_view url, std::string_view app_host);

// What the hook evaluates: the bridge script, run only in a document that is itself on
// https and `app_host`, and not before the document has a body.
std::string bridge_page_script(std::string_view app_host);

// The bridge script as compiled in.
std::string_view bridge_script();

}  // namespace vorblant
