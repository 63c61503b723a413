#pragma once
// The web-view application framework over GTK 3 and WebKitGTK 4.1: an application builder,
// managed state, a setup hook, windows by label with their web views, the app protocol, the
// command bridge and events to the pages. Start-up uses it like this:
//
//   shell::Builder builder;
//   builder.shell_service().fs_service().dialog_service()
//          .global_shortcut_service(handler, make_backend)
//          .manage(app_state).setup(setup_app).invoke_handler(command_dispatcher);
//   auto app = builder.build(std::move(context));   // error: no display
//   auto ran = (*app)->run();                        // error: "Failed to setup app: …"
#include <functional>
#include <map>
#include <memory>
#include <typeindex>

#include "platform/app_handle.hpp"
#include "platform/result.hpp"
#include "shell/context.hpp"
#include "shell/global_shortcut.hpp"

namespace vorblant::shell {

class App;

// Runs once on the main thread when the event loop is ready; an error ends the start-up.
using SetupHook = std::function<Result<void>(AppHandle& app)>;
// Makes the global-shortcut backend of this desktop, on the main thread, when the first
// shortcut is registered; its error becomes that registration's error.
using ShortcutBackendFactory = std::function<Result<std::unique_ptr<ShortcutBackend>>()>;

class Builder {
 public:
  Builder& shell_service();
  Builder& fs_service();
  Builder& dialog_service();
  Builder& global_shortcut_service(ShortcutHandler handler, ShortcutBackendFactory backend);

  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    state_[std::type_index(typeid(T))] = std::move(state);
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);

  // Opens the display and builds the application from the context; fails when GTK can't
  // start (no display).
  Result<std::shared_ptr<App>> build(Context context);

 private:
  friend class App;
  bool shell_ = false, fs_ = false, dialog_ = false, global_shortcut_ = false;
  ShortcutHandler shortcut_handler_;
  ShortcutBackendFactory shortcut_backend_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  SetupHook setup_;
  InvokeHandler invoke_handler_;
};

class App : public AppHandle, public std::enable_shared_from_this<App> {
 public:
  ~App() override;

  // The event loop, on the thread that built the app: the setup hook once it is ready, then
  // on until no window is left (hidden windows count), a window that ends the program is
  // closed, or SIGTERM, SIGINT or SIGHUP arrives. Fails with "Failed to setup app: " and the
  // hook's error.
  Result<void> run();

  // AppHandle: safe from any thread; calls from other threads wait for the main thread.
  Result<void> create_window(WindowSpec spec) override;
  Result<void> hide_window(const std::string& label) override;
  bool has_window(const std::string& label) override;
  Result<void> emit(std::string_view event, const nlohmann::json& payload) override;
  Result<void> register_shortcut(const std::string& shortcut) override;
  Result<std::filesystem::path> app_data_dir() override;
  void run_on_main_thread(std::function<void()> work) override;

  // Ends the event loop.
  void quit();
  // To one window's pages only.
  Result<void> emit_to(const std::string& window, std::string_view event, const nlohmann::json& payload);
  const Context& context() const;

 protected:
  std::shared_ptr<void> managed_state(std::type_index type) override;

 private:
  friend class Builder;
  struct Impl;
  App();
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorblant::shell
