#pragma once
// What the engine asks the program about the page in a web view, and the answers: the
// microphone, native boxes, printing, downloads and the back/forward cache; and the scripts
// that a web view runs by itself.
#include <webkit2/webkit2.h>

#include "platform/app_handle.hpp"

namespace vorblant::shell {

// What the document on screen in a web view may do, by its window and committed origin.
class PagePolicyHost {
 public:
  virtual ~PagePolicyHost() = default;
  virtual bool may_use_microphone(WebKitWebView* webview) = 0;
  virtual bool may_show_dialogs(WebKitWebView* webview) = 0;
};

// Settings and answers for a new web view; `host` outlives it.
void apply_page_policy(WebKitWebView* webview, PagePolicyHost& host);

// Every download of a web context is refused and logged.
void refuse_downloads(WebKitWebContext* context);

// Has the web view of `manager` run `script` at the end of parsing each top-level document on
// the script's scheme and host (nowhere, when its origin names none).
void add_document_script(WebKitUserContentManager* manager, const DocumentScript& script);

}  // namespace vorblant::shell
