#pragma once
// The page-load hook of the windows: evaluates the bridge script in pages of the hosted
// application.
#include "platform/app_handle.hpp"

namespace vorblant {

void inject_bridge_on_page_load(const PageLoad& load);

}  // namespace vorblant
