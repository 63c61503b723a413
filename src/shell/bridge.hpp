#pragma once
// The command bridge: every call from a page passes here. The permission check comes first,
// with the caller's window and origin as the engine reported them; then the call goes to a
// framework service or, for the program's own commands, to the invoke handler.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "shell/answer.hpp"
#include "shell/context.hpp"
#include "shell/dialog_request.hpp"
#include "shell/event_channels.hpp"
#include "shell/fs_service.hpp"
#include "shell/global_shortcut.hpp"

namespace vorblant::shell {

// Who called: never taken from what the page sends.
struct Caller {
  std::string window;      // the label of the window whose web view sent the request
  std::string origin;      // the Origin the engine set on the request
  std::uint64_t webview = 0;
};

// What the bridge needs from the windows.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // Subscribes the caller's page to an event under the page's own listener id; what the event
  // brings waits on the page's channel until the page collects it. Fails beyond the limits of
  // one document.
  virtual Result<void> listen(const Caller& caller, const std::string& event, std::uint64_t id,
                      const std::string& channel) = 0;
  virtual void unlisten(const Caller& caller, std::uint64_t id) = 0;
  // Answers, as soon as there is any, what waits on the caller's channel: a list of
  // {"event", "ids", "payload"}.
  virtual void collect(const Caller& caller, const std::string& channel, AnswerFn done) = 0;
  // To every page, or to the pages of one window; the payload as JSON text.
  virtual Result<void> emit(const std::string& event, PayloadText payload,
                            const std::optional<std::string>& window) = 0;
  virtual void show_dialog(const Caller& caller, DialogRequest request, AnswerFn done) = 0;
  virtual Result<void> open_uri(const std::string& uri) = 0;
  // Puts text on the desktop's clipboard; pages can't read it back.
  virtual Result<void> write_clipboard(const std::string& text) = 0;
  virtual std::shared_ptr<AppHandle> app() = 0;
};

// The services a builder registered; an unregistered service's commands are unknown.
struct Services {
  bool shell = false;
  bool dialog = false;
  FsService* fs = nullptr;
  GlobalShortcutService* global_shortcut = nullptr;
};

class Bridge {
 public:
  Bridge(const Context& context, BridgeHost& host, Services services, InvokeHandler invoke_handler)
      : context_(context), host_(host), services_(services), invoke_handler_(std::move(invoke_handler)) {}

  // Whether the permission set lets the caller make this call at all.
  bool admits(const Caller& caller, std::string_view command) const;

  // One call with its arguments' JSON text. `reply` gets exactly one answer, perhaps later and
  // from another thread.
  void call(const Caller& caller, const std::string& command, std::string_view arguments, AnswerFn reply);

 private:
  Result<Answer> service_call(const Caller& caller, std::string_view service, std::string_view command,
                              const nlohmann::json& args, AnswerFn& reply, bool& deferred);

  const Context& context_;
  BridgeHost& host_;
  Services services_;
  InvokeHandler invoke_handler_;
};

// How a page collects the events it listens to: granted wherever listening is.
inline constexpr std::string_view kCollectEvents = "plugin:event|poll";
// A poll stays open until there is an event, and the engine keeps its whole address (some three
// times the arguments) meanwhile; its arguments are only a channel name.
inline constexpr std::size_t kMaxPollArguments = 1024;

// The longest event name; the program's own are a few dozen characters. Listeners keep theirs
// for as long as the page lives.
inline constexpr std::size_t kMaxEventName = 256;

// Event names: 1 to kMaxEventName letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// A link the shell service may open: http, https or mailto.
Result<void> check_open_target(std::string_view uri);

}  // namespace vorblant::shell
