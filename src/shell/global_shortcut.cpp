/*
 * Parses shortcut texts into modifiers and a key, grabs them through a backend and routes their
 * events to whoever registered them. The program and its pages share one registry; an entry
 * without a window belongs to the program. The parsed form is the registry key, so "ctrl+k" and
 * "Control+K" are the same shortcut. A grabbed shortcut reports back with that key, and the entry
 * is looked up anew for each event.
 */
#include "shell/global_shortcut.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "shell/answer.hpp"
#include "shell/args.hpp"
#include "shell/text.hpp"

namespace vorblant::shell {

// Splits at "+": the last part is the key, those before it are modifiers in any order. "Shift +
// Ctrl+K" gives kShift and kControl with key "k".
Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator a;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto plus = text.find('+', start);
    std::string part(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    // A part of blanks only becomes empty here; on the next line npos + 1 wraps to 0, which is
    // valid for an empty string.
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    parts.push_back(part);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  const std::string bad = "invalid shortcut \"" + std::string(text) + "\"";
  // "Ctrl++" splits into "Ctrl", "" and "", so it fails at the empty modifier. A modifier given
  // twice merges into one.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = ascii_lower(parts[i]);
    if (m == "shift") a.modifiers |= Accelerator::kShift;
    else if (m == "ctrl" || m == "control" || m == "commandorcontrol" || m == "cmdorctrl") a.modifiers |= Accelerator::kControl;
    else if (m == "alt" || m == "option") a.modifiers |= Accelerator::kAlt;
    else if (m == "super" || m == "meta" || m == "cmd" || m == "command") a.modifiers |= Accelerator::kSuper;
    else return err(bad + ": unknown modifier \"" + parts[i] + "\"");
  }
  const std::string& key = parts.back();
  // Must come before the character test, which an empty key would pass.
  if (key.empty()) return err(bad + ": no key");
  bool plain = std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
  if (!plain) return err(bad + ": unknown key \"" + key + "\"");
  // Only one-character keys ignore case; a longer name such as "F5" is kept as written.
  a.key = key.size() == 1 ? ascii_lower(key) : key;
  return a;
}

// Writes the modifiers in a fixed order, so "shift+ctrl+k" reads "Control+Shift+K", which parses
// back to the same accelerator.
std::string to_text(const Accelerator& a) {
  std::string text;
  if (a.modifiers & Accelerator::kSuper) text += "Super+";
  if (a.modifiers & Accelerator::kControl) text += "Control+";
  if (a.modifiers & Accelerator::kAlt) text += "Alt+";
  if (a.modifiers & Accelerator::kShift) text += "Shift+";
  std::string key = a.key;
  if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  return text + key;
}

Result<void> GlobalShortcutService::add(std::string_view text, std::optional<std::string> window) {
  auto a = parse_accelerator(text);
  if (!a) return err(a.error());
  if (registered_.contains(*a)) return err("global shortcut " + to_text(*a) + " is already registered");
  // The backend is made at the first registration that needs it. If the factory fails, backend_
  // stays empty and the next registration tries again.
  if (!backend_ && factory_) {
    auto made = factory_();
    if (!made) return err(made.error());
    backend_ = std::move(*made);
  }
  if (!backend_) return err("global shortcut " + to_text(*a) + " can't be registered: no shortcut backend on this system");
  Accelerator key = *a;
  // The callback holds this service's address, so the service must stay in place for as long as
  // the backend may call it.
  auto grabbed = backend_->grab(key, [this, key](ShortcutState state) { deliver(key, state); });
  if (!grabbed) return err(grabbed.error());
  // Stored only after the grab succeeded, so a failed one leaves no entry. The text is kept as the
  // caller spelled it, and deliver passes on that spelling.
  registered_[key] = Registration{std::string(text), std::move(window)};
  return {};
}

Result<void> GlobalShortcutService::register_native(std::string_view text) { return add(text, std::nullopt); }

void GlobalShortcutService::deliver(const Accelerator& a, ShortcutState state) {
  auto it = registered_.find(a);
  if (it == registered_.end()) return;
  const Registration reg = it->second;  // the handler may change the registry
  if (!reg.window) {
    // The lock keeps the application alive during the handler; once it is gone, the event is
    // dropped.
    if (auto app = app_.lock(); app && handler_) handler_(*app, reg.text, state);
  } else if (notify_page_) {
    notify_page_(*reg.window, reg.text, state);
  }
}

Result<nlohmann::json> GlobalShortcutService::page_call(std::string_view command, const nlohmann::json& args,
                                                        const std::string& window) {
  const std::string full = "plugin:global-shortcut|" + std::string(command);
  auto text = text_arg(full, args, "shortcut");
  if (!text) return err(text.error());
  if (command == "register") {
    auto added = add(*text, window);
    if (!added) return err(added.error());
    return nlohmann::json(nullptr);
  }
  auto a = parse_accelerator(*text);
  if (!a) return err(a.error());
  auto it = registered_.find(*a);
  // True whoever holds the shortcut, the program included.
  if (command == "is_registered") return nlohmann::json(it != registered_.end());
  if (command == "unregister") {
    // The program's own shortcut stays: pages only take back what pages registered.
    if (it == registered_.end() || !it->second.window) {
      return err("global shortcut " + to_text(*a) + " was not registered by a page");
    }
    if (backend_) {
      // Released before the entry is erased: if the backend refuses, the registry still lists the
      // shortcut and the page can try again.
      auto released = backend_->ungrab(*a);
      if (!released) return err(released.error());
    }
    registered_.erase(it);
    return nlohmann::json(nullptr);
  }
  return err(kNotSupported);
}

}  // namespace vorblant::shell
