#include "shell/display_loss.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

namespace vorblant::shell {
namespace {

std::function<void()> g_last_words;
XIOErrorHandler g_gdk_handler = nullptr;
std::atomic<bool> g_spoken{false};

int on_io_error(Display* display) {
  if (!g_spoken.exchange(true) && g_last_words) {
    try {
      g_last_words();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Vorblant Desktop: at the display's loss: %s\n", e.what());
    } catch (...) {
    }
  }
  // GDK's handler says what happened and ends the process; Xlib ends it if a handler returns.
  if (g_gdk_handler) return g_gdk_handler(display);
  _exit(1);
}

}  // namespace

void on_display_lost(std::function<void()> last_words) {
  g_last_words = std::move(last_words);
  XIOErrorHandler previous = XSetIOErrorHandler(&on_io_error);
  if (previous != &on_io_error) g_gdk_handler = previous;
}

}  // namespace vorblant::shell
