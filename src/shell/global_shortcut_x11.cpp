/*
 * Turns passive key grabs on the X root window into press and release callbacks. open() connects
 * to the display and attaches a GLib source that watches the connection; grab() and ungrab() keep
 * the list of entries in step with the grabs the server holds. When events arrive, drain() empties
 * the queue and handle() matches each key event to an entry and calls its handler. The entries and
 * the connection are shared without a lock, so grab() and ungrab() belong on the thread that
 * iterates the context.
 */
#include "shell/global_shortcut_x11.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <glib.h>

namespace vorblant::shell {

namespace {

// The modifier bits that decide a match. An event's state also carries Caps Lock, Num Lock and the
// pointer buttons, which must not count.
constexpr unsigned kRelevantMasks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_mask(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & Accelerator::kShift) mask |= ShiftMask;
  if (modifiers & Accelerator::kControl) mask |= ControlMask;
  if (modifiers & Accelerator::kAlt) mask |= Mod1Mask;
  if (modifiers & Accelerator::kSuper) mask |= Mod4Mask;
  return mask;
}

// The modifier bit that Num Lock sets; it depends on the keyboard map (Mod2 on most).
unsigned num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  // Unused slots of the map hold key code 0, so a keyboard without Num Lock must not be searched
  // for it.
  if (map && num_lock != 0) {
    // The map has eight rows of max_keypermod key codes, in the order of the mask bits: a hit in
    // row 4 gives 1 << 4, which is Mod2Mask.
    for (int mod = 0; mod < 8 && !mask; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[mod * map->max_keypermod + k] == num_lock) {
          mask = 1u << mod;
          break;
        }
      }
    }
  }
  if (map) XFreeModifiermap(map);
  return mask;
}

// Collects the first X error that requests on one display cause. Xlib has one error handler
// per process, so errors of every other display go on to the handler installed before (GDK's,
// in the program). Used on the thread that owns the display.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    // The state is one per process, so two traps must not overlap: the second would overwrite the
    // display and the saved handler of the first.
    state() = State{display, 0, nullptr};
    state().previous = XSetErrorHandler(&ErrorTrap::handle);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  ~ErrorTrap() { finish(); }

  // Waits until the server has answered every request so far; the first error code, or 0.
  int finish() {
    // A null display_ marks a finished trap, so the destructor does nothing after an explicit
    // finish(). The sync has to come before the old handler returns, because errors arrive later
    // than the requests that cause them.
    if (display_) {
      XSync(display_, False);
      XSetErrorHandler(state().previous);
      state().display = nullptr;
      display_ = nullptr;
    }
    return state().error;
  }

 private:
  struct State {
    Display* display;
    int error;
    XErrorHandler previous;
  };
  static State& state() {
    static State s{};
    return s;
  }
  static int handle(Display* display, XErrorEvent* event) {
    if (display == state().display) {
      if (state().error == 0) state().error = event->error_code;
      return 0;
    }
    return state().previous ? state().previous(display, event) : 0;
  }

  Display* display_;
};

// One grabbed combination. The key code and mask are fixed when it is grabbed, and ungrabbing
// needs the same values. `down` is true from a reported press until its release.
struct Entry {
  Accelerator accelerator;
  KeyCode keycode = 0;
  unsigned mask = 0;
  std::function<void(ShortcutState)> handler;
  bool down = false;
};

}  // namespace

struct X11ShortcutBackend::Impl {
  struct Source {
    GSource base;
    Impl* impl;
    gpointer fd_tag;
  };

  Display* display = nullptr;
  Window root = 0;
  unsigned num_lock = 0;
  bool detectable_repeat = false;
  Source* source = nullptr;
  std::vector<Entry> entries;

  // The source goes first, so that the main loop cannot dispatch into a closed display. Destroying
  // it detaches it from the context; the unref drops the reference held since g_source_new().
  ~Impl() {
    if (source) {
      g_source_destroy(&source->base);
      g_source_unref(&source->base);
    }
    if (display) {
      for (const Entry& e : entries) ungrab_all(e);
      XCloseDisplay(display);
    }
  }

  // The server compares a grab's modifiers exactly, so each state of the lock keys needs a grab of
  // its own. With Num Lock on Mod2, Control (4) gives 4, 6, 20 and 22. Grabbing and ungrabbing
  // both use this list, so num_lock must not change in between.
  std::vector<unsigned> lock_variants(unsigned mask) const {
    std::vector<unsigned> out{mask, mask | LockMask};
    if (num_lock) {
      out.push_back(mask | num_lock);
      out.push_back(mask | num_lock | LockMask);
    }
    return out;
  }

  void ungrab_all(const Entry& e) {
    for (unsigned m : lock_variants(e.mask)) XUngrabKey(display, e.keycode, m, root);
    // A flush only queues the requests; another client's grab sent right after could reach
    // the server first and be refused. Waiting for the reply makes the key free on return.
    XSync(display, False);
  }

  // A press must match in key and modifiers. Control with Num Lock on arrives as state 20, is
  // masked to 4 and finds the entry for Control.
  Entry* find_pressed(KeyCode keycode, unsigned state) {
    const unsigned mods = state & kRelevantMasks;
    for (Entry& e : entries)
      if (e.keycode == keycode && e.mask == mods) return &e;
    return nullptr;
  }

  // Looks at the key alone, because the modifiers may come up first: letting go of Control and
  // then of R must still end the press of Control+R.
  Entry* find_down(KeyCode keycode) {
    for (Entry& e : entries)
      if (e.keycode == keycode && e.down) return &e;
    return nullptr;
  }

  // Without detectable auto-repeat a held key arrives as release/press pairs with one time
  // stamp; such a release is no release.
  bool is_repeat_release(const XKeyEvent& release) {
    // Reads what the socket holds without blocking. With nothing queued there is no paired press,
    // so the release counts as real.
    if (detectable_repeat || XEventsQueued(display, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display, &next);
    if (next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time) {
      XNextEvent(display, &next);
      return true;
    }
    return false;
  }

  void handle(XEvent& event) {
    if (event.type == KeyPress) {
      Entry* e = find_pressed(static_cast<KeyCode>(event.xkey.keycode), event.xkey.state);
      if (!e || e->down) return;  // a repeat of a held key
      e->down = true;
      auto handler = e->handler;  // a handler may ungrab, which moves the entries
      handler(ShortcutState::Pressed);
    } else if (event.type == KeyRelease) {
      if (is_repeat_release(event.xkey)) return;
      Entry* e = find_down(static_cast<KeyCode>(event.xkey.keycode));
      if (!e) return;
      e->down = false;
      auto handler = e->handler;
      handler(ShortcutState::Released);
    }
  }

  void drain() {
    // XPending also reads the socket, so events that arrive while a handler runs are handled in
    // the same pass.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      handle(event);
    }
  }

  // Xlib may have moved events from the socket to its own queue while it waited for a reply, as in
  // XSync. The descriptor then stays quiet, so the queue is looked at here and again in check(),
  // or those events would wait for the next one.
  static gboolean prepare(GSource* base, gint* timeout) {
    *timeout = -1;
    return XEventsQueued(reinterpret_cast<Source*>(base)->impl->display, QueuedAlready) > 0;
  }
  static gboolean check(GSource* base) {
    auto* src = reinterpret_cast<Source*>(base);
    if (g_source_query_unix_fd(base, src->fd_tag) & (G_IO_IN | G_IO_HUP | G_IO_ERR)) return TRUE;
    return XEventsQueued(src->impl->display, QueuedAlready) > 0;
  }
  static gboolean dispatch(GSource* base, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(base)->impl->drain();
    return G_SOURCE_CONTINUE;
  }
};

X11ShortcutBackend::X11ShortcutBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11ShortcutBackend::~X11ShortcutBackend() = default;

Result<std::unique_ptr<X11ShortcutBackend>> X11ShortcutBackend::open(GMainContext* context) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(nullptr);
  if (!impl->display) {
    return err("global shortcuts need an X11 display (XWayland on a Wayland session), but none could be opened");
  }
  impl->root = DefaultRootWindow(impl->display);
  impl->num_lock = num_lock_mask(impl->display);
  Bool supported = False;
  // Where the server does not support this, is_repeat_release() filters the repeats instead.
  XkbSetDetectableAutoRepeat(impl->display, True, &supported);
  impl->detectable_repeat = supported;

  // Static, because GLib keeps the pointer to this table as long as the source lives.
  static GSourceFuncs funcs = {&Impl::prepare, &Impl::check, &Impl::dispatch, nullptr, nullptr, nullptr};
  // GLib allocates the whole Source as one block with the GSource at its start, which is what
  // allows the casts between the two. The block points to the Impl, whose address stays the same
  // when the unique_ptr moves into the backend.
  GSource* source = g_source_new(&funcs, sizeof(Impl::Source));
  auto* src = reinterpret_cast<Impl::Source*>(source);
  src->impl = impl.get();
  src->fd_tag = g_source_add_unix_fd(source, ConnectionNumber(impl->display),
                                     static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_name(source, "vorblant global shortcuts");
  g_source_attach(source, context);
  impl->source = src;
  return std::unique_ptr<X11ShortcutBackend>(new X11ShortcutBackend(std::move(impl)));
}

Result<void> X11ShortcutBackend::grab(const Accelerator& accelerator, std::function<void(ShortcutState)> on_event) {
  Impl& impl = *impl_;
  const std::string name = "the global shortcut " + to_text(accelerator);
  // The server refuses only grabs held by other clients; a second grab from this connection would
  // succeed, so duplicates are caught here.
  if (is_grabbed(accelerator)) return err(name + " is already registered");
  const KeySym keysym = XStringToKeysym(accelerator.key.c_str());
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(impl.display, keysym);
  // XGrabKey takes key code 0 as AnyKey, so going on would grab every key with these modifiers.
  if (keycode == 0) return err(name + " names a key this keyboard lacks");

  Entry entry{accelerator, keycode, x_mask(accelerator.modifiers), std::move(on_event), false};
  ErrorTrap trap(impl.display);
  // XGrabKey returns before the server has judged the request. A refusal comes as an X error,
  // which finish() waits for.
  for (unsigned m : impl.lock_variants(entry.mask))
    XGrabKey(impl.display, keycode, m, impl.root, False, GrabModeAsync, GrabModeAsync);
  const int error = trap.finish();
  if (error != 0) {
    // Some variants may have been granted before one was refused, so all of them are released. The
    // entry is not in the list yet, and a failed call leaves that unchanged.
    impl.ungrab_all(entry);
    if (error == BadAccess) {
      return err(name + " is already registered by another application");
    }
    return err("the X server refused " + name + " (X error " + std::to_string(error) + ")");
  }
  impl.entries.push_back(std::move(entry));
  return {};
}

Result<void> X11ShortcutBackend::ungrab(const Accelerator& accelerator) {
  auto& entries = impl_->entries;
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.accelerator == accelerator; });
  if (it == entries.end()) return err("the global shortcut " + to_text(accelerator) + " is not registered");
  // The entry holds the key code and mask that the release needs, so it is erased last. Erasing
  // moves later entries, so no Entry pointer may be kept across this call. A key still held now
  // reports no release.
  impl_->ungrab_all(*it);
  entries.erase(it);
  return {};
}

bool X11ShortcutBackend::is_grabbed(const Accelerator& accelerator) const {
  return std::any_of(impl_->entries.begin(), impl_->entries.end(),
                     [&](const Entry& e) { return e.accelerator == accelerator; });
}

// GDK consults this list when it opens its display, so a later call has no effect on that display.
void use_x11_windows() { gdk_set_allowed_backends("x11"); }

}  // namespace vorblant::shell
