/*
 * Finds a command by name in one constant table and runs its body on one of two routes. The
 * table's at_once flag picks the route: an immediate answer is tried on the calling thread and
 * queued in an OrderedWaits if it would have to wait, and the other commands are posted to the
 * worker pool. Bodies receive the services and the call, and nested helpers fetch arguments, state
 * and application, ending early with an error when one is missing. The services get their defaults
 * once, in the constructor, and are constant and shared afterwards.
 */
#include "lib/command_dispatcher.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <asio/post.hpp>

#include "build_config.hpp"
#include "lib/command_args.hpp"
#include "lib/device_commands.hpp"
#include "lib/immediate_commands.hpp"
#include "lib/navigation.hpp"
#include "lib/recording_commands.hpp"
#include "lib/secret_commands.hpp"
#include "lib/transcription_commands.hpp"
#include "platform/guarded.hpp"

namespace vorblant {
namespace {

using nlohmann::json;

// Holds references only, so whoever builds one keeps the services and the call alive until the
// body has returned.
struct Input {
  const CommandServices& services;
  const CommandCall& call;
};

using Body = Result<json> (*)(const Input&);

// The body is a plain function pointer, so the lambdas in the table can't capture anything and
// take all they need from their Input.
struct Command {
  std::string_view name;
  bool at_once;
  Body body;
};

// Turns a command without a result into JSON null, and passes an error on unchanged.
Result<json> null_on_success(const Result<void>& result) {
  if (!result) return err(result.error());
  return json(nullptr);
}

template <typename F>
Result<json> with_state(const Input& in, F&& body) {
  // A call without an application gets the same refusal as one whose state was never registered.
  // The local pointer keeps the state alive while the body runs.
  SharedAppState state = in.call.app ? in.call.app->state<AppState>() : nullptr;
  if (!state) return err(state_not_managed(in.call.name));
  return body(state);
}

template <typename F>
Result<json> with_app(const Input& in, F&& body) {
  if (!in.call.app) return err("no application handle for command `" + in.call.name + "`");
  return body(*in.call.app);
}

template <typename F>
Result<json> with_text(const Input& in, std::string_view key, F&& body) {
  auto text = required_text(in.call.name, in.call.args, key);
  if (!text) return err(text.error());
  return body(std::move(*text));
}

template <typename F>
Result<json> with_optional_text(const Input& in, std::string_view key, F&& body) {
  auto text = optional_text(in.call.name, in.call.args, key);
  if (!text) return err(text.error());
  return body(std::move(*text));
}

using Name = std::optional<std::string>;

// The nesting of the helpers decides which error is reported first: retranscribe_recording without
// wavPath and without state complains about the key. The array size must equal the number of
// entries, since a spare one would have an empty name and a null body.
const std::array<Command, 20> kCommands = {{
    {"start_recording", false,
     [](const Input& in) {
       return with_state(in, [&](const SharedAppState& s) {
         return null_on_success(start_recording(*s, *in.services.audio_host));
       });
     }},
    {"pause_recording", false,
     [](const Input& in) {
       return with_state(in, [](const SharedAppState& s) { return null_on_success(pause_recording(*s)); });
     }},
    {"resume_recording", false,
     [](const Input& in) {
       return with_state(in, [](const SharedAppState& s) { return null_on_success(resume_recording(*s)); });
     }},
    {"stop_recording", false,
     [](const Input& in) {
       return with_state(in, [&](const SharedAppState& s) {
         // with_state has already refused a call without an application, so with_app just hands
         // over the reference here.
         return with_app(in, [&](AppHandle& app) { return stop_recording(*s, app); });
       });
     }},
    {"retranscribe_recording", false,
     [](const Input& in) {
       return with_text(in, "wavPath", [&](std::string wav_path) {
         return with_state(in, [&](const SharedAppState& s) {
           return with_app(in, [&](AppHandle& app) { return retranscribe_recording(*s, app, wav_path); });
         });
       });
     }},
    {"set_audio_input", false,
     [](const Input& in) {
       // A null or missing deviceName arrives as an empty Name and clears the choice instead of
       // failing.
       return with_optional_text(in, "deviceName", [&](Name name) {
         return with_state(in, [&](const SharedAppState& s) {
           set_audio_input(*s, std::move(name));
           return Result<json>(nullptr);
         });
       });
     }},
    {"set_system_audio_device", false,
     [](const Input& in) {
       return with_optional_text(in, "deviceName", [&](Name name) {
         return with_state(in, [&](const SharedAppState& s) {
           set_system_audio_device(*s, std::move(name));
           return Result<json>(nullptr);
         });
       });
     }},
    {"whisper_model_status", false,
     [](const Input& in) {
       return with_state(in, [](const SharedAppState& s) { return Result<json>(whisper_model_status(*s)); });
     }},
    {"download_whisper_model", false,
     [](const Input& in) {
       return with_text(in, "model", [&](std::string model) {
         return with_state(in, [&](const SharedAppState& s) {
           return with_app(in, [&](AppHandle&) {
             // The shared pointers to application and state are passed, not references, because
             // the download goes on in its own thread after this body has returned.
             return null_on_success(download_whisper_model(in.call.app, std::move(model), s, in.services.downloads));
           });
         });
       });
     }},
    {"install_blackhole", false, [](const Input&) { return null_on_success(install_blackhole()); }},
    {"check_for_update", false,
     [](const Input& in) {
       return check_for_update(*in.services.http, in.services.releases, build_config::kVersion);
     }},
    {"navigate_to_app", false,
     [](const Input& in) {
       return with_text(in, "url", [&](std::string url) {
         return with_app(in, [&](AppHandle& app) {
           // The optional can be dereferenced because with_defaults refuses services without a
           // script. It is copied from the constant services, so a later call finds it still
           // there.
           return null_on_success(navigate_to_app(app, url, *in.services.app_document_script));
         });
       });
     }},
    {"open_url", false,
     [](const Input& in) {
       return with_text(in, "url", [&](std::string url) { return null_on_success(open_url(url, in.services.open_uri)); });
     }},
    {"list_audio_inputs", true,
     [](const Input& in) { return Result<json>(list_audio_inputs(*in.services.audio_host)); }},
    {"check_system_audio", true,
     [](const Input& in) { return Result<json>(check_system_audio(*in.services.audio_host)); }},
    {"get_recording_state", true,
     [](const Input& in) {
       // This form waits for the locks. It runs in the queued job, while the first try goes
       // through answer_without_waiting.
       return with_state(in, [](const SharedAppState& s) { return Result<json>(get_recording_state(*s)); });
     }},
    {"system_audio_method", true, [](const Input&) { return Result<json>(system_audio_method()); }},
    {"secret_get", false, [](const Input& in) { return secret_get(*in.services.secrets, in.call.args); }},
    {"secret_set", false, [](const Input& in) { return secret_set(*in.services.secrets, in.call.args); }},
    {"secret_delete", false, [](const Input& in) { return secret_delete(*in.services.secrets, in.call.args); }},
}};

const Command* find_command(std::string_view name) {
  auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](const Command& c) { return c.name == name; });
  return it == kCommands.end() ? nullptr : &*it;
}

// An immediate answer that needs no waiting; none when a lock is held elsewhere right now.
std::optional<Result<json>> answer_without_waiting(const Input& in, const Command& command) {
  // The other at-once bodies don't touch the AppState, so they run directly. A new at-once command
  // that locks state needs its own branch here, or it would block the calling thread.
  if (command.name != "get_recording_state") return command.body(in);
  SharedAppState state = in.call.app ? in.call.app->state<AppState>() : nullptr;
  // Missing state is a final answer, not a reason to wait, so it is returned as an error and not
  // as none.
  if (!state) return Result<json>(err(state_not_managed(in.call.name)));
  if (auto answer = try_get_recording_state(*state)) return Result<json>(std::move(*answer));
  return std::nullopt;
}

std::size_t worker_count(std::size_t wanted) {
  if (wanted > 0) return wanted;
  // With 0 wanted, 2 cores give 4 workers and 16 cores give 16. hardware_concurrency may return 0
  // when the count is unknown, which also gives 4.
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

CommandServices with_defaults(CommandServices services) {
  // Checked before the defaults are made, so a refused construction creates no client or store.
  if (!services.app_document_script) throw std::invalid_argument("the commands need the document script of window \"app\"");
  if (!services.audio_host) services.audio_host = &platform::default_audio_host();
  if (!services.http) services.http = platform::make_http_client();
  if (!services.open_uri) services.open_uri = platform::open_with_default_handler;
  if (!services.secrets) services.secrets = platform::make_secret_service_store();
  return services;
}

}  // namespace

// The pool's size is read from services_, which works because services_ is declared before
// workers_ and so is initialised first.
CommandDispatcher::CommandDispatcher(CommandServices services)
    : services_(std::make_shared<const CommandServices>(with_defaults(std::move(services)))),
      workers_(worker_count(services_->worker_threads)) {}

// Posted tasks use this dispatcher's members, so they must all have finished before those are
// destroyed.
CommandDispatcher::~CommandDispatcher() { workers_.join(); }

bool CommandDispatcher::dispatch(CommandCall& call) {
  const Command* command = find_command(call.name);
  // The call is left untouched for an unknown name. After true it has been moved from, and the
  // caller can't use it any more.
  if (!command) return false;
  if (command->at_once) {
    answer_at_once(call);
  } else {
    run_task(call);
  }
  return true;
}

void CommandDispatcher::answer_at_once(CommandCall& call) {
  // dispatch has already found this name, so the lookup can't yield null.
  const Command& command = *find_command(call.name);
  std::shared_ptr<OrderedWaits> managed = call.app ? call.app->state<OrderedWaits>() : nullptr;
  OrderedWaits& waits = managed ? *managed : own_waits_;
  // The waiting job may outlive this dispatcher in a managed OrderedWaits: it owns its inputs.
  auto shared_call = std::make_shared<CommandCall>(std::move(call));
  // Runs inside waits.run, before that returns, so capturing locals by reference is enough. False
  // means no reply was sent and the job must give it.
  auto try_now = [&] {
    auto answer = answer_without_waiting(Input{*services_, *shared_call}, command);
    if (!answer) return false;
    shared_call->reply(std::move(*answer));
    return true;
  };
  // Copies the shared pointers and leaves out this, as the job can run after this method has
  // returned. The command refers to an entry of the constant table, which lasts as long as the
  // program.
  waits.run(shared_call->app, try_now, [services = services_, shared_call, &command] {
    shared_call->reply(command.body(Input{*services, *shared_call}));
  });
}

void CommandDispatcher::run_task(CommandCall& call) {
  // The call moves into the task, which runs after dispatch has returned. Tasks on different
  // workers run side by side, so their replies can come in another order than their calls.
  asio::post(workers_, [this, call = std::move(call)]() mutable {
    const Command& command = *find_command(call.name);
    // An exception leaving the task would escape from the worker thread and end the whole program.
    try {
      Result<json> answer = command.body(Input{*services_, call});
      call.reply(std::move(answer));
    } catch (const std::exception& e) {
      // The task ends here unanswered; the worker thread and the other tasks go on.
      std::fprintf(stderr, "Vorblant Desktop: command %s ended: %s\n", call.name.c_str(), e.what());
    }
  });
}

InvokeHandler command_dispatcher(std::weak_ptr<CommandDispatcher> dispatcher) {
  return [dispatcher = std::move(dispatcher)](CommandCall& call) {
    // Holds the dispatcher for the length of the call. If the other owners let go meanwhile, it is
    // destroyed here, on the calling thread, and not on a worker.
    auto alive = dispatcher.lock();
    return alive && alive->dispatch(call);
  };
}

}  // namespace vorblant
