// Another X client that holds Super+Shift+R: prints "grabbed" once it has the grab and keeps it
// until it is ended.
#include <cstdio>

#include <glib.h>

#include "shell/global_shortcut_x11.hpp"

int main() {
  using namespace vorblant::shell;
  auto backend = X11ShortcutBackend::open();
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  auto grabbed = (*backend)->grab(Accelerator{Accelerator::kSuper | Accelerator::kShift, "r"}, [](vorblant::ShortcutState) {});
  if (!grabbed) {
    std::fprintf(stderr, "%s\n", grabbed.error().c_str());
    return 1;
  }
  std::printf("grabbed\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
