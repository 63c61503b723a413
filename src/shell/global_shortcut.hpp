#pragma once
// The global-shortcut service: shortcuts by their text, a backend of the windowing system that
// grabs them, and the delivery of their events on the main thread, to the program's handler
// for shortcuts registered natively and to the registering window's page for the others.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/app_handle.hpp"
#include "platform/result.hpp"

namespace vorblant::shell {

// A key combination. Modifier bits: 1 Shift, 2 Control, 4 Alt, 8 Super.
struct Accelerator {
  static constexpr unsigned kShift = 1, kControl = 2, kAlt = 4, kSuper = 8;
  unsigned modifiers = 0;
  std::string key;  // an X keysym name: "r", "F5", "space"

  bool operator==(const Accelerator&) const = default;
  bool operator<(const Accelerator& o) const { return std::tie(modifiers, key) < std::tie(o.modifiers, o.key); }
};

// "Super+Shift+R", "ctrl+alt+F5" (case-insensitive modifiers, "Cmd"/"Meta" for Super,
// "CommandOrControl" for Control). Fails on an unknown modifier or a missing key.
Result<Accelerator> parse_accelerator(std::string_view text);
// The one spelling of a combination: "Super+Control+Alt+Shift+R" order, one letter upper-case.
std::string to_text(const Accelerator& a);

// What the windowing system provides. Events must arrive on the main thread; a held key
// reports one press.
class ShortcutBackend {
 public:
  virtual ~ShortcutBackend() = default;
  // Fails when the key is unknown or another program holds the combination.
  virtual Result<void> grab(const Accelerator& accelerator, std::function<void(ShortcutState)> on_event) = 0;
  virtual Result<void> ungrab(const Accelerator& accelerator) = 0;
};

class GlobalShortcutService {
 public:
  // Delivers a page-registered shortcut's event to a window's page.
  using PageNotifier = std::function<void(const std::string& window, const std::string& shortcut, ShortcutState)>;

  explicit GlobalShortcutService(ShortcutHandler handler) : handler_(std::move(handler)) {}

  using BackendFactory = std::function<Result<std::unique_ptr<ShortcutBackend>>()>;

  void set_backend(std::unique_ptr<ShortcutBackend> backend) { backend_ = std::move(backend); }
  // The backend is made when the first shortcut is registered; a failure is that
  // registration's error, and the next registration tries again.
  void set_backend_factory(BackendFactory factory) { factory_ = std::move(factory); }
  void bind(std::weak_ptr<AppHandle> app, PageNotifier notify_page) {
    app_ = std::move(app);
    notify_page_ = std::move(notify_page);
  }

  // The program's own registration (setup hook); events go to the handler.
  Result<void> register_native(std::string_view text);

  // The page commands: "plugin:global-shortcut|<command>" with the text under "shortcut".
  Result<nlohmann::json> page_call(std::string_view command, const nlohmann::json& args, const std::string& window);

 private:
  struct Registration {
    std::string text;                   // as the registrant spelled it
    std::optional<std::string> window;  // none: the program's own
  };
  Result<void> add(std::string_view text, std::optional<std::string> window);
  void deliver(const Accelerator& a, ShortcutState state);

  ShortcutHandler handler_;
  std::unique_ptr<ShortcutBackend> backend_;
  BackendFactory factory_;
  std::weak_ptr<AppHandle> app_;
  PageNotifier notify_page_;
  std::map<Accelerator, Registration> registered_;
};

}  // namespace vorblant::shell
