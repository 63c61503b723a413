#pragma once
// Process start-up: logger, AppState, the framework's services, managed state, setup hook and
// invoke handler, the application context built on a thread of its own, then the event loop.
// The program's wiring: the web-view framework (shell/) and the commands (lib/) meet here only.
#include <functional>

#include "platform/app_handle.hpp"
#include "platform/result.hpp"

namespace vorblant {

// Starts the program and runs its event loop on the calling (main) thread. Returns 0 once the
// loop has ended and the commands still running have finished; a start-up failure writes its
// message to stderr and ends the process with 101.
int run();

// What an end-to-end test host changes of start-up; the program changes nothing.
struct StartupOptions {
  InvokeHandler invoke_handler;                        // none: the program's command dispatcher
  std::function<Result<void>(AppHandle&)> after_setup;  // runs once the setup hook has succeeded
};

int run_with(StartupOptions options);

}  // namespace vorblant
