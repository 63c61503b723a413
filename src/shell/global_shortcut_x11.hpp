#pragma once
// Global shortcuts on X11: a passive key grab on the root window, on a connection of our own,
// read on a GLib main context. Works on an X11 session and, through XWayland, on Wayland
// (there only while an X11 window has the keyboard focus).
#include <functional>
#include <memory>
#include <string>

#include "platform/result.hpp"

typedef struct _GMainContext GMainContext;

namespace vorblant::shell {

enum class ShortcutState { Pressed, Released };

// Modifier bits of a key combination; the lock keys (Caps Lock, Num Lock) are never part of it.
enum ShortcutModifier : unsigned {
  kModShift = 1u << 0,
  kModControl = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
};

struct KeyCombo {
  unsigned modifiers = 0;  // ShortcutModifier bits
  std::string key;         // an X keysym name: "r", "F5", "space"

  bool operator==(const KeyCombo&) const = default;
};

// "Super+Shift+R" style text of a combination, for messages.
std::string describe(const KeyCombo& combo);

class X11GlobalShortcuts {
 public:
  using Handler = std::function<void(ShortcutState)>;

  // Connects to the display named by $DISPLAY and reads its events on `context` (the default
  // main context when null), so handlers run on the thread that iterates it.
  static Result<std::unique_ptr<X11GlobalShortcuts>> open(GMainContext* context = nullptr);
  ~X11GlobalShortcuts();
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  // Grabs the combination in every state of the lock keys. Fails when another client holds
  // any of those grabs, when the key is unknown, or when it is registered here already.
  // A held key reports one press; its release is reported once when the key comes up.
  Result<void> grab(const KeyCombo& combo, Handler handler);
  Result<void> ungrab(const KeyCombo& combo);
  bool is_grabbed(const KeyCombo& combo) const;

 private:
  struct Impl;
  explicit X11GlobalShortcuts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorblant::shell
