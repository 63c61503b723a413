/*
 * Runs the GTK main loop and hosts the web views whose pages call the program's commands.
 * Builder::build assembles an App, and run starts the setup hook inside the loop, then takes the
 * windows down once the loop has ended. A page's request arrives in on_ipc_request, passes its
 * checks, goes to the bridge and comes back through Pending as one HTTP-like response. Windows,
 * listeners and call counts belong to the main thread; other threads reach them through a locked
 * queue that the loop drains. Once that queue is closed, waiting callers get their fallback and
 * new work is dropped.
 */
#include "shell/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/known_folders.hpp"
#include "platform/open_uri.hpp"
#include "shell/app_protocol.hpp"
#include "shell/bridge.hpp"
#include "shell/calls_under_way.hpp"
#include "shell/dialogs.hpp"
#include "shell/event_channels.hpp"
#include "shell/web_view_policy.hpp"

namespace vorblant::shell {

namespace {

// "https://host:8443/path?q" → "https://host:8443"; empty when there is no authority.
std::string origin_of(const char* uri) {
  // A URI without "://", such as "about:blank", also gives the empty origin. Without a path, query
  // or fragment the search finds nothing and the whole string is taken.
  if (uri == nullptr) return {};
  std::string_view u(uri);
  auto sep = u.find("://");
  if (sep == std::string_view::npos) return {};
  auto end = u.find_first_of("/?#", sep + 3);
  return normalise_origin(u.substr(0, end));
}

}  // namespace

// One open window. The widget pointers own nothing: GTK keeps the toplevel, which holds the web
// view, until it is destroyed, and on_window_destroyed then erases this entry. The entry is
// therefore gone as soon as its window is.
struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* webview = nullptr;
  // Taken from a counter and not reused, so a late call from a closed window can't be mistaken for
  // one from a new window with the same label.
  std::uint64_t id = 0;
  PageLoadHook on_page_load;
  bool closing_ends_program = false;
  std::string committed_origin;  // of the document on screen
  EventChannels events;          // of that document
};

// The state behind App, and the callbacks that GTK and WebKit call with it as their data pointer.
// It also answers the bridge's and the page policy's questions about windows.
struct App::Impl : BridgeHost, PagePolicyHost {
  App* self = nullptr;
  Context context;
  Builder builder;
  std::thread::id main_thread;
  GMainLoop* loop = nullptr;
  std::unique_ptr<Bridge> bridge;
  std::optional<FsService> fs;
  std::optional<GlobalShortcutService> shortcuts;
  std::string user_scripts;

  std::map<std::string, std::unique_ptr<WindowEntry>> windows;
  std::uint64_t next_webview = 1;
  std::map<std::string, WebKitWebContext*> web_contexts;  // by data folder; "" the default
  CallsUnderWay calls;  // by web view id: a call may be answered after its window has gone
  bool ending = false;

  // This mutex guards the three fields below it. It is held only to change them, not while queued
  // work runs or is destroyed.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool closed = false;
  guint drain_source = 0;

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  // Queues work for the main thread in order of arrival, from any thread. Even on the main thread
  // it runs later, from the loop, not inside this call.
  void post(std::function<void()> work) {
    std::unique_lock lock(queue_mutex);
    if (closed) {
      lock.unlock();
      return;  // dropping the work tells a waiting caller that the app has ended
    }
    queue.push_back(std::move(work));
    // One source serves the whole queue: it is attached for the first item, and further items join
    // it until drain takes them all.
    if (drain_source == 0) {
      GSource* source = g_idle_source_new();
      // An idle source starts with a lower priority than ordinary events, so a steady flow of
      // redraws could hold the queued work back.
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, &Impl::drain, this, nullptr);
      drain_source = g_source_attach(source, g_main_context_default());
      g_source_unref(source);
    }
  }

  static gboolean drain(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::deque<std::function<void()>> work;
    {
      // The queue is emptied and the source id cleared before anything runs. Work that posts more
      // work therefore finds the mutex free and attaches a new source, which runs on a later turn
      // of the loop.
      std::lock_guard lock(impl->queue_mutex);
      work.swap(impl->queue);
      impl->drain_source = 0;
    }
    for (auto& w : work) w();
    return G_SOURCE_REMOVE;
  }

  // GLib calls this from the main loop, not from inside the signal handler, so it may take locks
  // and call GTK.
  static gboolean on_end_signal(gpointer app) {
    static_cast<App*>(app)->quit();
    // The source has to stay, because run removes all three by their ids after the loop; one that
    // had removed itself would leave a stale id there.
    return G_SOURCE_CONTINUE;
  }

  void close_queue() {
    // Declared outside the locked block so that the dropped work is destroyed after the mutex is
    // free. Destroying it runs code of its own, such as a Waiter's destructor or a Pending's,
    // which may come back to post.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(queue_mutex);
      closed = true;
      dropped.swap(queue);
      if (drain_source != 0) g_source_remove(drain_source);
      drain_source = 0;
    }
  }

  // Runs `work` on the main thread and waits for its result; `fallback` once the app has ended.
  template <typename R>
  R call_on_main(std::function<R()> work, R fallback) {
    // Waiting here on the main thread would block the loop that has to run the work, so it is
    // called directly.
    if (on_main()) return work();
    struct Waiter {
      explicit Waiter(R f) : fallback(std::move(f)) {}
      std::promise<R> promise;
      R fallback;
      bool done = false;
      // Runs when the last reference goes. If the work was dropped unrun, this gives the waiting
      // thread the fallback, which would otherwise wait for ever.
      ~Waiter() {
        if (!done) promise.set_value(std::move(fallback));
      }
    };
    auto waiter = std::make_shared<Waiter>(std::move(fallback));
    auto result = waiter->promise.get_future();
    post([waiter, work = std::move(work)]() mutable {
      waiter->promise.set_value(work());
      waiter->done = true;
    });
    // Leaves the queued work as the only holder of the waiter. With this reference still alive,
    // dropping the work would not run the destructor, and get() below would not return.
    waiter.reset();
    return result.get();
  }

  // --- windows ---------------------------------------------------------------------------

  WebKitWebContext* web_context_for(const std::optional<std::filesystem::path>& dir) {
    std::string key = dir ? dir->string() : std::string();
    // Windows with the same data folder share one context, and with it their cookies and cache;
    // the schemes are registered once for each context. The map keeps the reference made here
    // until run releases it.
    if (auto it = web_contexts.find(key); it != web_contexts.end()) return it->second;
    WebKitWebsiteDataManager* data = nullptr;
    std::optional<std::filesystem::path> base = dir;
    // Without a folder of its own the window uses the application's data folder. If that can't be
    // determined either, base stays empty and the session is kept in memory only.
    if (!base) {
      if (auto app_dir = self->app_data_dir()) base = *app_dir;
    }
    if (base) {
      // A window's own folder has its cache inside it. The default context uses the application's
      // cache folder and falls back to "cache" under the data folder when there is none.
      auto cache = dir ? *base / "cache"
                       : ScopeFolders::for_app(context.config.identifier).app_cache.value_or(*base / "cache");
      data = webkit_website_data_manager_new("base-data-directory", base->c_str(), "base-cache-directory",
                                             cache.c_str(), nullptr);
      webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                   (*base / "cookies.sqlite").c_str(),
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(ctx, std::string(kAppScheme).c_str(), &Impl::on_app_request, this, nullptr);
    webkit_web_context_register_uri_scheme(ctx, std::string(kIpcScheme).c_str(), &Impl::on_ipc_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    // The embedded pages form a secure context (microphone access), and no remote page may
    // load or frame them; the command channel must be reachable from https pages too.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kIpcScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kIpcScheme).c_str());
    refuse_downloads(ctx);
    web_contexts[key] = ctx;
    return ctx;
  }

  // Null when the view belongs to no listed window, for instance once the window's entry has been
  // erased.
  WindowEntry* entry_of(WebKitWebView* webview) {
    for (auto& [label, e] : windows) {
      if (e->webview == webview) return e.get();
    }
    return nullptr;
  }

  // Runs on the main thread. Both label checks come before anything is created, so a refusal
  // leaves no widget behind and uses up no id.
  Result<void> create_window(WindowSpec spec) {
    if (windows.contains(spec.label)) return err("a window with the label \"" + spec.label + "\" already exists");
    if (spec.label.empty()) return err("a window needs a label");
    auto entry = std::make_unique<WindowEntry>();
    entry->label = spec.label;
    entry->id = next_webview++;
    entry->on_page_load = std::move(spec.on_page_load);
    entry->closing_ends_program = spec.closing_ends_program;

    // Each window has its own script manager, because document_script differs from window to
    // window. The shared service scripts go into every frame at document start, so they are in
    // place before the page's own scripts run.
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(user_scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
    if (spec.document_script) add_document_script(scripts, *spec.document_script);
    auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_for(spec.data_dir),
                                                 "user-content-manager", scripts, nullptr));
    g_object_unref(scripts);
    WebKitSettings* settings = webkit_web_view_get_settings(webview);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Only makes media capture available to pages; whether a given document gets the microphone is
    // for may_use_microphone to say.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    entry->webview = webview;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry->window = window;
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    // A dimension left at 0 sets no minimum of its own while the other one still counts.
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = spec.min_width;
      geometry.min_height = spec.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
    g_signal_connect(webview, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
    apply_page_policy(webview, *this);
    g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_window_destroyed), this);

    // An external URL is used as it stands. For a local one a leading slash is taken off first, so
    // "index.html" and "/index.html" both lead to the same address under kLocalOrigin.
    std::string uri = spec.external ? spec.url
                                    : std::string(kLocalOrigin) + "/" +
                                          (spec.url.starts_with("/") ? spec.url.substr(1) : spec.url);
    // The entry must be listed before loading begins: on_load_changed and the request handlers
    // look the web view up in this map and ignore or refuse one they don't find.
    windows[spec.label] = std::move(entry);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(webview, uri.c_str());
    return {};
  }

  // Reached both when the user closes a window and when run destroys the remaining ones.
  static void on_window_destroyed(GtkWidget* window, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    for (auto it = impl->windows.begin(); it != impl->windows.end(); ++it) {
      if (it->second->window != window) continue;
      // Read before the erase, which destroys the entry. The function returns right after, since
      // the iterator is no longer valid.
      bool ends = it->second->closing_ends_program;
      impl->windows.erase(it);
      // The last window ends the program, and so does one marked for it while others are still
      // open. During shutdown the loop is already over, so quit is not asked for again.
      if ((ends || impl->windows.empty()) && !impl->ending) impl->self->quit();
      return;
    }
  }

  // Commit is the moment the new document replaces the old one, so origin and listeners change
  // there and not at the start of loading. Until then the old document is still on screen and
  // keeps its rights.
  static void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WindowEntry* e = impl->entry_of(webview);
    if (e == nullptr) return;
    if (event == WEBKIT_LOAD_COMMITTED) {
      // A new document: its origin from the engine, and none of its predecessor's listeners.
      e->committed_origin = origin_of(webkit_web_view_get_uri(webview));
      e->events.reset();
      return;
    }
    if ((event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) || !e->on_page_load) return;
    PageLoad load;
    load.phase = event == WEBKIT_LOAD_STARTED ? PageLoad::Phase::Started : PageLoad::Phase::Finished;
    load.window_label = e->label;
    const char* uri = webkit_web_view_get_uri(webview);
    load.url = uri ? uri : "";
    // Erasing the entry would destroy the very function being run, so a copy is called and the
    // entry is not used afterwards.
    auto hook = e->on_page_load;  // the hook may close windows
    hook(load);
  }

  // --- PagePolicyHost -----------------------------------------------------------------------

  bool may_use_microphone(WebKitWebView* webview) override {
    // Decided by the document on screen, not by an address still loading. The exact comparison
    // refuses other origins and an empty one.
    WindowEntry* e = entry_of(webview);
    return e != nullptr && e->committed_origin == kLocalOrigin;
  }
  // Page dialogs follow the same permission as the dialog command, so a page that may not call the
  // command can't open one this way either.
  bool may_show_dialogs(WebKitWebView* webview) override {
    WindowEntry* e = entry_of(webview);
    return e != nullptr && context.permissions.allows("plugin:dialog|message", e->label, e->committed_origin);
  }

  // --- the app protocol and the command channel ------------------------------------------

  static void finish(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body,
                     const std::string& allow_origin) {
    // The answer's text is handed over, not copied: it may be a large file or event batch.
    auto* owned = new std::string(std::move(body));
    // The bytes point into the string, which is deleted when the last reference to them goes.
    // WebKit may still be reading the stream after this function has released its own references.
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    if (!type.empty()) webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // An empty origin means the request named none, and no CORS header is sent.
    if (!allow_origin.empty()) soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    if (!type.empty()) soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto r = serve_asset(impl->context.assets, webkit_uri_scheme_request_get_uri(request));
    // Replaces whatever the lookup gave with a short plain text, so a missing asset always looks
    // the same to the page.
    if (r.status == 404) r = {404, "text/plain", "Not Found"};
    // Module scripts are fetched in CORS mode, and a local scheme's own pages count as another
    // origin without this: the start page's script would never run.
    finish(request, r.status, r.content_type, std::move(r.body), std::string(kLocalOrigin));
  }

  // One pending command call: answered once, on the main thread, whoever answers.
  struct Pending {
    // Weak, so that a command still running on another thread doesn't keep the application alive
    // through its unanswered call.
    std::weak_ptr<App> app;
    WebKitURISchemeRequest* request;
    std::string origin;
    std::uint64_t webview = 0;
    std::size_t cost = 0;  // counted under the web view's calls under way until answered
    std::atomic<bool> answered{false};

    void answer(Result<Answer> r) {
      // The exchange lets exactly one caller through, even when two threads answer at once. Later
      // answers, and the one from the destructor, do nothing.
      if (answered.exchange(true)) return;
      auto app_ = app.lock();
      if (!app_) return;
      // The closure gets copies of the members, because this object may be destroyed before the
      // main thread runs it. The plain impl pointer is enough: the queue holding the closure is
      // part of that Impl.
      auto* req = request;
      std::string allow = origin;
      auto* impl = app_->impl_.get();
      impl->run_or_post([impl, req, allow, webview = webview, cost = cost, r = std::move(r)]() mutable {
        // Gives back exactly what on_ipc_request had admitted for this call. Both happen on the
        // main thread, so the counts need no lock.
        impl->calls.release(webview, cost);
        if (!r) {
          finish(req, 400, "text/plain; charset=utf-8", r.error(), allow);
        } else if (auto* bytes = std::get_if<Bytes>(&*r)) {
          finish(req, 200, "application/octet-stream", std::move(bytes->data), allow);
        } else if (auto* text = std::get_if<JsonText>(&*r)) {
          finish(req, 200, "application/json", std::move(text->text), allow);
        } else {
          finish(req, 200, "application/json", json_text(std::get<nlohmann::json>(*r)), allow);
        }
        // Releases the reference taken in on_ipc_request, which kept the request alive until now.
        g_object_unref(req);
      });
    }
    // A handler that drops its callback without using it, for instance by throwing, still gets the
    // page an error instead of a promise that stays open.
    ~Pending() {
      if (!answered) answer(err("the command gave no answer"));
    }
  };

  // Runs at once on the main thread, where the result is then in place on return; from other
  // threads it is queued.
  void run_or_post(std::function<void()> work) {
    if (on_main()) work();
    else post(std::move(work));
  }

  // Takes a command call from a page. Each refusal is answered on the spot and returns before the
  // call is counted or the request referenced, so those paths have nothing to release.
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    std::string origin = origin_header ? origin_header : "";
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::string_view(method) != "POST") {
      finish(request, 405, "text/plain", "command calls are POST requests", origin);
      return;
    }
    // The window comes from the web view that made the request, not from anything the page says
    // about itself.
    WindowEntry* e = impl->entry_of(webkit_uri_scheme_request_get_web_view(request));
    if (e == nullptr) {
      finish(request, 403, "text/plain", "the request came from no window of this application", origin);
      return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto command = command_from_uri(uri);
    if (!command) {
      finish(request, 400, "text/plain; charset=utf-8", command.error(), origin);
      return;
    }
    // Who calls, from where, and what, before anything the page sent is looked at. The
    // request body is never read (see call_arguments).
    Caller caller{e->label, origin, e->id};
    if (!impl->bridge->admits(caller, *command)) {
      finish(request, 400, "text/plain; charset=utf-8", refusal_text(*command, caller.window, origin), origin);
      return;
    }
    auto args = call_arguments(uri, headers && soup_message_headers_get_one(headers, "Content-Type"));
    if (!args) {
      finish(request, 400, "text/plain; charset=utf-8", args.error(), origin);
      return;
    }
    // The cost grows with the length of the address and of the arguments, and is charged to the
    // web view. Large calls thus use up a page's room sooner than small ones, and admission can
    // refuse before a command starts.
    std::size_t cost = call_cost(std::strlen(uri), args->size());
    if (auto room = impl->calls.admit(e->id, cost); !room) {
      finish(request, 400, "text/plain; charset=utf-8", room.error(), origin);
      return;
    }
    // WebKit's own reference isn't promised beyond this callback, and the answer may come much
    // later from a worker thread.
    g_object_ref(request);
    auto pending = std::make_shared<Pending>();
    pending->app = impl->self->weak_from_this();
    pending->request = request;
    pending->origin = origin;
    pending->webview = e->id;
    pending->cost = cost;
    // The callback shares ownership of the pending call. Once the last copy of it is gone, an
    // unanswered call is answered by the destructor.
    impl->bridge->call(caller, *command, *args, [pending](Result<Answer> r) { pending->answer(std::move(r)); });
  }

  // --- events ------------------------------------------------------------------------------

  void deliver(const std::string& event, const PayloadText& payload, const std::optional<std::string>& only) {
    for (auto& [label, e] : windows) {
      if (only && *only != label) continue;
      // Only a document whose origin may listen in this window hears anything.
      if (context.permissions.allows("plugin:event|listen", label, e->committed_origin)) {
        e->events.deliver(event, payload);
      }
    }
  }

  Result<void> queue_event(std::string_view event, PayloadText payload, std::optional<std::string> only) {
    // A bad name is reported to the sender at once. Success says nothing about delivery: the event
    // may reach no page, and is dropped once the queue is closed.
    if (!valid_event_name(event)) return err("invalid event name \"" + std::string(event) + "\"");
    post([this, name = std::string(event), payload = std::move(payload), only = std::move(only)] {
      deliver(name, payload, only);
    });
    return {};
  }

  // --- BridgeHost ---------------------------------------------------------------------------

  WindowEntry* caller_entry(const Caller& caller) {
    auto it = windows.find(caller.window);
    return it != windows.end() && it->second->id == caller.webview ? it->second.get() : nullptr;
  }
  // The caller's window, while the document on screen there has the caller's origin.
  WindowEntry* document_of(const Caller& caller) {
    // The id alone doesn't tell two documents in the same window apart, so the origin the call
    // came with is compared as well.
    auto* e = caller_entry(caller);
    return e != nullptr && normalise_origin(caller.origin) == e->committed_origin ? e : nullptr;
  }
  Result<void> listen(const Caller& caller, const std::string& event, std::uint64_t id,
                      const std::string& channel) override {
    // When the calling document has been replaced, no listener is added and the call still
    // succeeds, as nobody is left to hear the events.
    if (auto* e = document_of(caller)) return e->events.listen(id, event, channel);
    return {};
  }
  void unlisten(const Caller& caller, std::uint64_t id) override {
    if (auto* e = caller_entry(caller)) e->events.unlisten(id);
  }
  void collect(const Caller& caller, const std::string& channel, AnswerFn done) override {
    // The callback has to be used on both paths, since the page's request stays open until it gets
    // an answer.
    if (auto* e = document_of(caller)) e->events.collect(channel, std::move(done));
    else done(err("the page that listened has been replaced"));
  }
  Result<void> emit(const std::string& event, PayloadText payload, const std::optional<std::string>& window) override {
    return queue_event(event, std::move(payload), window);
  }
  void show_dialog(const Caller& caller, DialogRequest request, AnswerFn done) override {
    // If the window has closed in the meantime, the dialog is shown without a parent.
    auto* e = caller_entry(caller);
    shell::show_dialog(e ? GTK_WINDOW(e->window) : nullptr, std::move(request), std::move(done));
  }
  Result<void> open_uri(const std::string& uri) override { return platform::open_with_default_handler(uri); }
  Result<void> write_clipboard(const std::string& text) override {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
    return {};
  }
  std::shared_ptr<AppHandle> app() override { return self->shared_from_this(); }
};

// --- Builder ------------------------------------------------------------------------------------

Builder& Builder::shell_service() {
  shell_ = true;
  return *this;
}
Builder& Builder::fs_service() {
  fs_ = true;
  return *this;
}
Builder& Builder::dialog_service() {
  dialog_ = true;
  return *this;
}
Builder& Builder::global_shortcut_service(ShortcutHandler handler, ShortcutBackendFactory backend) {
  global_shortcut_ = true;
  shortcut_handler_ = std::move(handler);
  shortcut_backend_ = std::move(backend);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

// Builds the application but opens no window and starts no loop; the setup hook does the first
// when run does the second. The calling thread becomes the main thread, and run refuses any other.
Result<std::shared_ptr<App>> Builder::build(Context context) {
  g_set_prgname("vorblant-desktop");
  if (!gtk_init_check(nullptr, nullptr)) return err("failed to initialise GTK: cannot open the display");
  g_set_application_name(context.config.product_name.c_str());

  std::shared_ptr<App> app(new App());
  auto& impl = *app->impl_;
  impl.self = app.get();
  impl.main_thread = std::this_thread::get_id();
  impl.context = std::move(context);
  // A copy, so the setup hook and the managed state remain available after the caller's Builder
  // has gone.
  impl.builder = *this;

  for (const auto& script : impl.context.page_scripts) {
    // The core script is always a candidate, the others only when their service was switched on.
    // The newline after each keeps a script that ends in a line comment from swallowing the next
    // one.
    bool wanted = script.service == "core" || (script.service == "dialog" && dialog_) ||
                  (script.service == "fs" && fs_) || (script.service == "global-shortcut" && global_shortcut_) ||
                  (script.service == "shell" && shell_);
    if (impl.context.config.global_page_api && wanted) impl.user_scripts.append(script.source).append("\n");
  }

  // The bridge is handed pointers to the services, so those are built first. They live inside the
  // heap-allocated Impl, which keeps their addresses the same when the App pointer is passed on.
  Services services{.shell = shell_, .dialog = dialog_};
  if (fs_) {
    // A scope that can't be resolved fails the whole build rather than starting without file
    // access rules.
    auto scope = FsScope::resolve(impl.context.fs_scope, ScopeFolders::for_app(impl.context.config.identifier));
    if (!scope) return err(scope.error());
    impl.fs.emplace(std::move(*scope));
    services.fs = &*impl.fs;
  }
  if (global_shortcut_) {
    impl.shortcuts.emplace(shortcut_handler_);
    impl.shortcuts->set_backend_factory(shortcut_backend_);
    // The application owns the shortcut service, which keeps this callback; a shared pointer in it
    // would be a cycle, and neither would be freed.
    std::weak_ptr<App> weak = app;
    impl.shortcuts->bind(app, [weak](const std::string& window, const std::string& shortcut, ShortcutState state) {
      if (auto a = weak.lock()) {
        (void)a->emit_to(window, "global-shortcut",
                         {{"shortcut", shortcut}, {"state", state == ShortcutState::Pressed ? "Pressed" : "Released"}});
      }
    });
    services.global_shortcut = &*impl.shortcuts;
  }
  impl.bridge = std::make_unique<Bridge>(impl.context, impl, services, invoke_handler_);

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const auto& png = impl.context.default_icon_png;
  // The image is complete only once the loader has been closed. An icon that can't be decoded is
  // passed over and start-up goes on.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
  }
  g_object_unref(loader);
  return app;
}

// --- App ----------------------------------------------------------------------------------------

App::App() : impl_(std::make_unique<Impl>()) {}

App::~App() = default;

const Context& App::context() const { return impl_->context; }

// Blocks until the loop is told to quit, then dismantles everything in a fixed order. The error it
// returns is a wrong thread or the setup hook's failure.
Result<void> App::run() {
  auto& impl = *impl_;
  if (!impl.on_main()) return err("the application must run on the thread that built it");
  // Created before the setup hook is scheduled, so that a quit from inside the hook finds a loop
  // to end.
  impl.loop = g_main_loop_new(nullptr, FALSE);
  std::optional<std::string> setup_error;
  struct Start {
    App* app;
    std::optional<std::string>* error;
  } start{this, &setup_error};
  // The hook runs as the loop's first work, so windows it creates are served by a running loop.
  // The data may live on this stack frame, because run doesn't return before the loop is over.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Start*>(data);
        if (auto& hook = s->app->impl_->builder.setup_) {
          auto done = hook(*s->app);
          if (!done) {
            *s->error = "Failed to setup app: " + done.error();
            // The message has to be stored first, as it is what run returns after the teardown.
            s->app->quit();
          }
        }
        return G_SOURCE_REMOVE;
      },
      &start, nullptr);
  // A logout (SIGHUP, SIGTERM) or Ctrl+C ends the loop as a closed last window does, so that
  // what the program does at its end runs for them too. Once the loop is over, a second
  // signal ends the process at once again.
  guint signal_sources[] = {g_unix_signal_add(SIGTERM, &Impl::on_end_signal, this),
                            g_unix_signal_add(SIGINT, &Impl::on_end_signal, this),
                            g_unix_signal_add(SIGHUP, &Impl::on_end_signal, this)};
  g_main_loop_run(impl.loop);
  for (guint source : signal_sources) g_source_remove(source);

  // Whatever is still queued belongs to a program that is ending.
  impl.ending = true;
  // Releases threads waiting in call_on_main before the windows go; they get their fallback.
  // Nothing queued can then create a window while the loop below destroys them.
  impl.close_queue();
  // The process may go on without windows for a while (a transcription finishing): a new
  // start of the program must be able to take the global shortcuts meanwhile.
  if (impl.shortcuts) impl.shortcuts->set_backend(nullptr);
  while (!impl.windows.empty()) gtk_widget_destroy(impl.windows.begin()->second->window);
  // The contexts go after the windows, whose web views use them.
  for (auto& [dir, ctx] : impl.web_contexts) g_object_unref(ctx);
  impl.web_contexts.clear();
  // Handles what the teardown left pending, without waiting for new events.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(impl.loop);
  impl.loop = nullptr;
  if (setup_error) return err(*setup_error);
  return {};
}

// May be called from any thread, and more than once. Before run has made the loop, or after it has
// cleared the pointer, it does nothing.
void App::quit() {
  impl_->run_or_post([this] {
    if (impl_->loop) g_main_loop_quit(impl_->loop);
  });
}

// From another thread this waits until the main thread has created the window, and gives the error
// text below if the application ends first.
Result<void> App::create_window(WindowSpec spec) {
  return impl_->call_on_main<Result<void>>(
      [this, spec = std::move(spec)]() mutable { return impl_->create_window(std::move(spec)); },
      err("the application has ended"));
}

// The window stays in the map and its page keeps running; has_window still answers true for it.
Result<void> App::hide_window(const std::string& label) {
  return impl_->call_on_main<Result<void>>(
      [this, label]() -> Result<void> {
        auto it = impl_->windows.find(label);
        if (it == impl_->windows.end()) return err("Window '" + label + "' not found");
        gtk_widget_hide(it->second->window);
        return {};
      },
      err("the application has ended"));
}

bool App::has_window(const std::string& label) {
  return impl_->call_on_main<bool>([this, label] { return impl_->windows.contains(label); }, false);
}

// Written out on the sender's thread, once for every page that gets it.
Result<void> App::emit(std::string_view event, const nlohmann::json& payload) {
  return impl_->queue_event(event, payload_text(payload), std::nullopt);
}

// Success means the event was queued, not that the window exists: a label without a window is
// simply skipped at delivery.
Result<void> App::emit_to(const std::string& window, std::string_view event, const nlohmann::json& payload) {
  return impl_->queue_event(event, payload_text(payload), window);
}

// Goes through the main thread like the window calls, so the caller sees the real outcome of the
// registration.
Result<void> App::register_shortcut(const std::string& shortcut) {
  return impl_->call_on_main<Result<void>>(
      [this, shortcut]() -> Result<void> {
        if (!impl_->shortcuts) {
          return err("global shortcut " + shortcut + " can't be registered: no global-shortcut service");
        }
        return impl_->shortcuts->register_native(shortcut);
      },
      err("the application has ended"));
}

// The configured identifier names the folder. Nothing is created here, only the path is worked
// out.
Result<std::filesystem::path> App::app_data_dir() {
  auto base = platform::roaming_app_data_dir();
  if (!base) return err("the application's data folder can't be determined: no home folder");
  return *base / impl_->context.config.identifier;
}

// Always queued, so work given from the main thread runs after the current callback has returned.
// After the end of the loop it is dropped without notice.
void App::run_on_main_thread(std::function<void()> work) { impl_->post(std::move(work)); }

// Null when nothing of that type was handed to the builder. The caller has to cast the pointer
// back to the type it asked for.
std::shared_ptr<void> App::managed_state(std::type_index type) {
  auto it = impl_->builder.state_.find(type);
  return it == impl_->builder.state_.end() ? nullptr : it->second;
}

}  // namespace vorblant::shell
