#pragma once
// The X server gone while the program runs (the session ended before its signal came, the
// server crashed): GDK ends the process from its I/O error handler at once, with no way back
// to the main loop, so what the program does at its end would never run.
#include <functional>

namespace vorblant::shell {

// `last_words` runs once, on the thread that met the lost display, before the process ends as
// GDK ends it. Call after the application is built (GDK has opened the display then).
void on_display_lost(std::function<void()> last_words);

}  // namespace vorblant::shell
