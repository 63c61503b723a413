#pragma once
// Global shortcuts on X11: a passive key grab on the root window, on a connection of our own,
// read on a GLib main context. Works on an X11 session and, through XWayland, on Wayland
// (there only while an X11 window has the keyboard focus).
#include <functional>
#include <memory>

#include "platform/result.hpp"
#include "shell/global_shortcut.hpp"

typedef struct _GMainContext GMainContext;

namespace vorblant::shell {

class X11ShortcutBackend : public ShortcutBackend {
 public:
  // Connects to the display named by $DISPLAY and reads its events on `context` (the default
  // main context when null), so events arrive on the thread that iterates it.
  static Result<std::unique_ptr<X11ShortcutBackend>> open(GMainContext* context = nullptr);
  ~X11ShortcutBackend() override;
  X11ShortcutBackend(const X11ShortcutBackend&) = delete;
  X11ShortcutBackend& operator=(const X11ShortcutBackend&) = delete;

  // Grabs the combination in every state of the lock keys (Caps Lock, Num Lock). Fails when
  // another client holds any of those grabs, when the key is unknown, or when it is grabbed
  // here already. A held key reports one press; its release is reported once it comes up.
  Result<void> grab(const Accelerator& accelerator, std::function<void(ShortcutState)> on_event) override;
  Result<void> ungrab(const Accelerator& accelerator) override;
  bool is_grabbed(const Accelerator& accelerator) const;

 private:
  struct Impl;
  explicit X11ShortcutBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A grab only sees keys while an X11 window has the focus, so on a Wayland session the windows
// go through XWayland too. Call before the application is built.
void use_x11_windows();

}  // namespace vorblant::shell
