#include "shell/web_view_policy.hpp"

#include <string_view>

#include "platform/logging.hpp"
#include "platform/url.hpp"

namespace vorblant::shell {

namespace {

// The microphone where the host allows it; every other request is refused.
gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request, gpointer data) {
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allow = webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media) &&
            static_cast<PagePolicyHost*>(data)->may_use_microphone(webview);
  }
  if (allow) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

// Native boxes only for pages that may show dialogs. alert and confirm already go to the
// dialog service through its page script; this refuses prompt (null), before-unload questions
// (the page may be left) and any box that slips past the page script, as if dismissed.
gboolean on_script_dialog(WebKitWebView* webview, WebKitScriptDialog* dialog, gpointer data) {
  if (static_cast<PagePolicyHost*>(data)->may_show_dialogs(webview)) return FALSE;
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  }
  return TRUE;
}

gboolean on_print(WebKitWebView* webview, WebKitPrintOperation*, gpointer data) {
  return !static_cast<PagePolicyHost*>(data)->may_show_dialogs(webview);
}

// Without this the engine writes every download into the home folder without asking.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  std::string_view address = platform::without_query_and_fragment(uri ? uri : "");
  constexpr std::size_t kShown = 300;  // a data: address can be megabytes long
  log::lib().info("Download refused: {}{}", address.substr(0, kShown), address.size() > kShown ? "…" : "");
  webkit_download_cancel(download);
}

}  // namespace

void apply_page_policy(WebKitWebView* webview, PagePolicyHost& host) {
  // Every committed load starts a new document for the framework: its origin and its
  // listeners. A page restored from the back/forward cache fires the load events too but
  // keeps its script state, so its bridge would never subscribe again; every page is loaded
  // anew instead, which also has the bridge take up the recording state again.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(webview), FALSE);
  g_signal_connect(webview, "permission-request", G_CALLBACK(on_permission_request), &host);
  g_signal_connect(webview, "script-dialog", G_CALLBACK(on_script_dialog), &host);
  g_signal_connect(webview, "print", G_CALLBACK(on_print), &host);
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void add_document_script(WebKitUserContentManager* manager, const DocumentScript& script) {
  auto origin = platform::parse_url(script.origin);
  if (!origin || origin->host.empty()) return;
  // The engine's allow-list patterns have no port: "scheme://host/*" is the narrowest there is.
  const std::string pattern = origin->scheme + "://" + origin->host + "/*";
  const gchar* const allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
}

}  // namespace vorblant::shell
