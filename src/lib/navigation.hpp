#pragma once
// Leaving the start page: the hosted application in window "app", links in the browser.
#include <string>

#include "platform/app_handle.hpp"
#include "platform/open_uri.hpp"
#include "platform/result.hpp"

namespace vorblant {

// Opens window "app" on the address with the given document script and hides window "main".
// Fails with the URL parser's text, "Window 'main' not found" or the framework's text.
Result<void> navigate_to_app(AppHandle& app, const std::string& url, DocumentScript document_script);

// Opens an http or https address with the default browser through `open`; refuses anything else.
Result<void> open_url(const std::string& url, const platform::UriOpener& open);

}  // namespace vorblant
