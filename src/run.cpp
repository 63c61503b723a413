#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "lib/app_state.hpp"
#include "lib/bridge_injection.hpp"
#include "lib/command_dispatcher.hpp"
#include "lib/exit_recording.hpp"
#include "lib/ordered_waits.hpp"
#include "lib/setup.hpp"
#include "lib/shortcut.hpp"
#include "platform/guarded.hpp"
#include "platform/logging.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/display_loss.hpp"
#include "shell/global_shortcut_x11.hpp"
#include "whisper/model.hpp"

namespace vorblant {

namespace {

[[noreturn]] void fail_startup(const std::string& message,
                               std::source_location where = std::source_location::current()) {
  std::fprintf(stderr, "%s\n  at %s:%u\n", message.c_str(), where.file_name(), static_cast<unsigned>(where.line()));
  std::fflush(stderr);
  std::_Exit(101);
}

constexpr size_t kContextStack = 8u * 1024u * 1024u;

struct ContextJob {
  shell::EmbeddedTable assets;
  std::optional<shell::Context> context;
  std::string failure;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "vb-context");
  try {
    job->context = shell::generate_context_once(job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// The context is large to build (permission set, page table), so it gets a thread with a
// stack of known size instead of the main thread's.
shell::Context generate_context_on_thread() {
  ContextJob job{shell::compiled_in_assets(), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, &build_context, &job) != 0) {
    fail_startup("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "Vorblant Desktop: the generated application context failed during its creation: %s\n",
                 job.failure.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

// The shortcut's handler queues a press that has to wait, so it needs shared ownership of
// the application, which the service hands over as a reference.
void on_global_shortcut(AppHandle& app, const std::string& shortcut, ShortcutState state) {
  handle_global_shortcut(dynamic_cast<shell::App&>(app).shared_from_this(), shortcut, state);
}

Result<std::unique_ptr<shell::ShortcutBackend>> open_x11_shortcuts() {
  auto backend = shell::X11ShortcutBackend::open();
  if (!backend) return err(backend.error());
  return std::unique_ptr<shell::ShortcutBackend>(std::move(*backend));
}

}  // namespace

int run() { return run_with({}); }

int run_with(StartupOptions options) {
  try {
    log::init_from_env();
    auto state = std::make_shared<AppState>(whisper::initial_model_state());

    shell::Builder builder;
    builder.shell_service().fs_service().dialog_service().global_shortcut_service(on_global_shortcut,
                                                                                  open_x11_shortcuts);
    // Owned here alone: the tasks hold the application, which holds the invoke handler, so
    // the dispatcher ends on this thread and never on one of its own workers.
    std::shared_ptr<CommandDispatcher> dispatcher;
    InvokeHandler invoke = options.invoke_handler;
    if (!invoke) {
      CommandServices services;
      services.app_document_script = inject_bridge_on_page_load();
      dispatcher = std::make_shared<CommandDispatcher>(std::move(services));
      invoke = command_dispatcher(dispatcher);
    }
    shell::SetupHook setup = [after = options.after_setup](AppHandle& app) -> Result<void> {
      if (auto done = setup_app(app); !done || !after) return done;
      return after(app);
    };
    builder.manage(state).manage(std::make_shared<OrderedWaits>()).setup(std::move(setup)).invoke_handler(invoke);

    shell::Context context = generate_context_on_thread();

    shell::use_x11_windows();
    auto app = builder.build(std::move(context));
    if (!app) fail_startup("error while running Vorblant Desktop: " + app.error());
    // A display that goes away ends the process at once, from wherever it was met; a running
    // recording is kept first, as at any other end.
    shell::on_display_lost([state] { (void)keep_recording_at_exit(*state); });
    if (auto ran = (*app)->run(); !ran) fail_startup(ran.error());
    // Closing the window or a logout's signal must not take a running recording with it; what
    // the failure would be is in the log, and the program ends either way.
    (void)keep_recording_at_exit(*state);
    // The last window is gone, but a stop or retranscribe may still be transcribing: its
    // transcript and the removal of its temporary file are what the user is left with, so the
    // process ends only after it. Nothing shows meanwhile; its events and answer go nowhere.
    dispatcher.reset();
  } catch (const std::exception& e) {
    // Unrecoverable, and whatever else start-up can't go on after (no worker threads, no memory).
    fail_startup(e.what());
  }
  return 0;
}

}  // namespace vorblant
