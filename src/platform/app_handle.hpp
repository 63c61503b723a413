#pragma once
// What the core sees of the web-view application framework: windows by label, events to all
// pages, managed state and the command calls that pages make. The shell implements it over
// GTK/WebKitGTK; tests use in-memory stand-ins. No GTK type crosses this line.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>

#include <nlohmann/json.hpp>

#include "platform/event_sink.hpp"
#include "platform/result.hpp"

namespace vorblant {

// One page load in a window, as the page-load hook sees it.
struct PageLoad {
  enum class Phase { Started, Finished };
  Phase phase = Phase::Started;
  std::string window_label;
  std::string url;  // the full address of the document being loaded
};

using PageLoadHook = std::function<void(const PageLoad&)>;

// A script that a window's web view runs by itself in each top-level document of one origin,
// once that document has been parsed. It runs as the page's own code: a script evaluated on
// request from outside would count as a user's gesture and hand the page its privileges.
// The engine picks the documents by scheme and host; a script that must tell ports apart
// compares the document's origin itself.
struct DocumentScript {
  std::string origin;  // "https://host" or "https://host:port"
  std::string source;
  bool operator==(const DocumentScript&) const = default;
};

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  // Web storage folder; none means the application's default data folder.
  std::optional<std::filesystem::path> data_dir;
  // Either a page of the app protocol ("index.html") or an absolute external address.
  std::string url;
  bool external = false;
  PageLoadHook on_page_load;
  std::optional<DocumentScript> document_script;
  // Closing this window by the user ends the event loop, and so the program, even while
  // hidden windows remain.
  bool closing_ends_program = false;
};

// A global shortcut's event, as the global-shortcut service reports it on the main thread.
enum class ShortcutState { Pressed, Released };

class AppHandle;
// The program's handler of its global shortcuts: the handle, the shortcut's text as it was
// registered ("Super+Shift+R") and the event.
using ShortcutHandler = std::function<void(AppHandle& app, const std::string& shortcut, ShortcutState state)>;

class AppHandle : public EventSink {
 public:
  // Safe from any thread: work for the main thread is posted there and waited for (run
  // directly when already on it).
  virtual Result<void> create_window(WindowSpec spec) = 0;
  virtual Result<void> hide_window(const std::string& label) = 0;
  virtual bool has_window(const std::string& label) = 0;

  // The calls below have defaults so that in-memory stand-ins need not implement them.

  // Registers a global shortcut ("Super+Shift+R") with the global-shortcut service; its
  // events go to the service's handler. Fails when the system refuses the shortcut.
  virtual Result<void> register_shortcut(const std::string& shortcut) {
    return err("global shortcut " + shortcut + " can't be registered: no global-shortcut service");
  }
  // The application's data folder (the user's data folder joined with the identifier).
  virtual Result<std::filesystem::path> app_data_dir() { return err("no application data folder"); }
  // Queues work for the main thread and returns at once (runs it directly in stand-ins).
  virtual void run_on_main_thread(std::function<void()> work) { work(); }

  // Managed state keyed by type, registered once at start-up.
  template <typename T>
  std::shared_ptr<T> state() {
    return std::static_pointer_cast<T>(managed_state(std::type_index(typeid(T))));
  }

 protected:
  virtual std::shared_ptr<void> managed_state(std::type_index type) = 0;
};

// Answers one command call exactly once, from any thread.
using CommandReply = std::function<void(Result<nlohmann::json>)>;

struct CommandCall {
  std::string name;
  nlohmann::json args;        // the arguments object the page sent
  std::string window_label;   // the calling page's window, as the engine reports it
  std::shared_ptr<AppHandle> app;
  CommandReply reply;
};

// The program's own commands. Returns false, answering nothing, for a name it doesn't know;
// the bridge then fails the call with "Command {} not found".
using InvokeHandler = std::function<bool(CommandCall& call)>;

}  // namespace vorblant
