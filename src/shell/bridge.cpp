/*
 * Takes a page's call from permission check to answer. `Bridge::call` refuses what isn't granted,
 * parses the arguments, and sends a service command to `service_call` or any other to the invoke
 * handler. `service_call` either returns its answer, which `call` then passes to `reply`, or sets
 * `deferred` and moves `reply` on to the host or a service that answers later. Keeping those two
 * ways apart is what gives each call one answer.
 */
#include "shell/bridge.hpp"

#include <algorithm>
#include <cctype>

#include "shell/app_protocol.hpp"
#include "shell/args.hpp"
#include "shell/text.hpp"

namespace vorblant::shell {

namespace {

std::string not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// The error text of `text_arg` passes through unchanged; a string of the wrong form gets its own
// message. The name is checked here, before the host sees it.
Result<std::string> event_arg(std::string_view command, const nlohmann::json& args) {
  auto name = text_arg(command, args, "event");
  if (!name) return err(name.error());
  if (!valid_event_name(*name)) {
    return err(invalid_args(command, "event",
                            "event names hold 1 to " + std::to_string(kMaxEventName) +
                                " letters, digits, -, /, : and _"));
  }
  return name;
}

// A page's event channel: the random name its page script chose, 1 to 64 letters and digits.
Result<std::string> channel_arg(std::string_view command, const nlohmann::json& args) {
  auto name = text_arg(command, args, "channel");
  if (!name) return err(name.error());
  // The lambda takes unsigned char because `std::isalnum` is undefined for negative values, which
  // a plain char may hold for bytes above 0x7f.
  if (name->empty() || name->size() > 64 ||
      !std::all_of(name->begin(), name->end(), [](unsigned char c) { return std::isalnum(c); })) {
    return err(invalid_args(command, "channel", "a channel name has 1 to 64 letters and digits"));
  }
  return name;
}

// Accepts only numbers the JSON parser stored as unsigned: 7 passes, while -1, 7.0 and "7" are
// refused. Arguments that aren't an object make `find` return `end()`, so they end in the same
// error as a missing key.
Result<std::uint64_t> listener_id(std::string_view command, const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) return err(invalid_args(command, key, "expected a listener id"));
  return it->get<std::uint64_t>();
}

}  // namespace

bool valid_event_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxEventName && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

Result<void> check_open_target(std::string_view uri) {
  auto colon = uri.find(':');
  std::string scheme = ascii_lower(uri.substr(0, colon == std::string_view::npos ? 0 : colon));
  // Refuses spaces, control characters and DEL anywhere in the address; bytes from 0x80 up are let
  // through.
  const bool controls = std::any_of(uri.begin(), uri.end(), [](unsigned char c) { return c < 0x21 || c == 0x7f; });
  bool ok = !controls && (scheme == "mailto" ? uri.size() > 7
                                             : (scheme == "http" || scheme == "https") &&
                                                   uri.substr(colon + 1).starts_with("//") &&
                                                   uri.size() > colon + 3);
  if (!ok) return err("only http, https and mailto addresses can be opened: " + std::string(uri));
  return {};
}

// Polling has no grant of its own: it is looked up as listening, so a page that may listen can
// also collect what it listens to. All other commands are looked up under their own name.
bool Bridge::admits(const Caller& caller, std::string_view command) const {
  std::string_view granted_as = command == kCollectEvents ? std::string_view("plugin:event|listen") : command;
  return context_.permissions.allows(granted_as, caller.window, caller.origin);
}

// The order matters: a refused caller gets its answer before its arguments are parsed, and an
// oversized poll is turned away before parsing too. Every early exit replies once and returns.
void Bridge::call(const Caller& caller, const std::string& command, std::string_view arguments, AnswerFn reply) {
  if (!admits(caller, command)) {
    reply(err(refusal_text(command, caller.window, caller.origin)));
    return;
  }
  if (command == kCollectEvents && arguments.size() > kMaxPollArguments) {
    reply(err("invalid request: the arguments of " + command + " are larger than " +
              std::to_string(kMaxPollArguments) + " bytes"));
    return;
  }
  auto args = parse_arguments(arguments);
  if (!args) {
    reply(err(args.error()));
    return;
  }

  if (is_service_command(command)) {
    auto bar = command.find('|');
    if (bar == std::string::npos) {
      reply(err(not_found(command)));
      return;
    }
    // Skips the 7 characters of "plugin:". In "plugin:event|listen" the bar is at 12, so the
    // service is the 5 characters "event" and the name is what follows, "listen". Both views point
    // into `command`.
    std::string_view service = std::string_view(command).substr(7, bar - 7);
    std::string_view name = std::string_view(command).substr(bar + 1);
    bool deferred = false;
    auto answer = service_call(caller, service, name, *args, reply, deferred);
    // When deferred, `reply` has been moved away and the returned `Answer` is only a filler, so it
    // must not be sent.
    if (!deferred) reply(std::move(answer));
    return;
  }

  // The lambda holds a copy of `reply`, which leaves the original usable below when there is no
  // handler or the handler returns false. A handler must therefore return false only if it has not
  // answered, or the page would be answered twice.
  CommandCall call{command, std::move(*args), caller.window, host_.app(),
                   [reply](Result<nlohmann::json> r) {
                     if (r) reply(Answer{std::move(*r)});
                     else reply(err(r.error()));
                   }};
  if (!invoke_handler_ || !invoke_handler_(call)) reply(err(not_found(command)));
}

// A branch that defers must do all its own checks first: an error returned after `deferred` is set
// would be dropped by `call`. A branch that answers at once leaves both `reply` and `deferred`
// alone.
Result<Answer> Bridge::service_call(const Caller& caller, std::string_view service, std::string_view command,
                                    const nlohmann::json& args, AnswerFn& reply, bool& deferred) {
  const std::string full = "plugin:" + std::string(service) + "|" + std::string(command);
  if (service == "event") {
    if (command == "listen") {
      auto event = event_arg(full, args);
      if (!event) return err(event.error());
      auto id = listener_id(full, args, "handler");
      if (!id) return err(id.error());
      auto channel = channel_arg(full, args);
      if (!channel) return err(channel.error());
      // The page picks the id, and the same id goes back as the answer once the host has accepted
      // the subscription. All three arguments are checked before the host is asked.
      auto listening = host_.listen(caller, *event, *id, *channel);
      if (!listening) return err(listening.error());
      return Answer{nlohmann::json(*id)};
    }
    if (command == "poll") {
      auto channel = channel_arg(full, args);
      if (!channel) return err(channel.error());
      deferred = true;
      host_.collect(caller, *channel, std::move(reply));
      return Answer{};
    }
    if (command == "unlisten") {
      auto id = listener_id(full, args, "eventId");
      if (!id) return err(id.error());
      host_.unlisten(caller, *id);
      return Answer{nlohmann::json(nullptr)};
    }
    if (command == "emit" || command == "emit_to") {
      auto event = event_arg(full, args);
      if (!event) return err(event.error());
      // Left empty for "emit", which reaches every page; "emit_to" requires a window label.
      std::optional<std::string> target;
      if (command == "emit_to") {
        auto t = text_arg(full, args, "target");
        if (!t) return err(t.error());
        target = *t;
      }
      // Written out once here and shared from then on: a page's payload may be large.
      static const nlohmann::json none;
      // A missing payload is sent as JSON null. Both sides of the choice below are const lvalues,
      // so picking one doesn't copy a large payload.
      auto given = args.find("payload");
      auto sent = host_.emit(*event, payload_text(given != args.end() ? *given : none), target);
      if (!sent) return err(sent.error());
      return Answer{nlohmann::json(nullptr)};
    }
  } else if (service == "app") {
    if (command == "name") return Answer{nlohmann::json(context_.package.name)};
    if (command == "version") return Answer{nlohmann::json(context_.config.version)};
    if (command == "identifier") return Answer{nlohmann::json(context_.config.identifier)};
  } else if (service == "clipboard-manager") {
    if (command == "write_text") {
      auto text = text_arg(full, args, "text");
      if (!text) return err(text.error());
      auto written = host_.write_clipboard(*text);
      if (!written) return err(written.error());
      return Answer{nlohmann::json(nullptr)};
    }
  } else if (service == "dialog") {
    // A service that wasn't registered answers like an unknown command, whereas an unhandled
    // command of a known service falls through to the not-supported error at the end.
    if (!services_.dialog) return err(not_found(full));
    // Parsed while `deferred` is still false, so that a bad request is answered through the return
    // value and no dialog is shown.
    auto request = parse_dialog_request(command, args);
    if (!request) return err(request.error());
    deferred = true;
    host_.show_dialog(caller, std::move(*request), std::move(reply));
    return Answer{};
  } else if (service == "fs") {
    if (!services_.fs) return err(not_found(full));
    deferred = true;
    services_.fs->call(command, args, std::move(reply));
    return Answer{};
  } else if (service == "global-shortcut") {
    if (!services_.global_shortcut) return err(not_found(full));
    auto r = services_.global_shortcut->page_call(command, args, caller.window);
    if (!r) return err(r.error());
    return Answer{std::move(*r)};
  } else if (service == "shell") {
    if (!services_.shell) return err(not_found(full));
    if (command == "open") {
      auto uri = text_arg(full, args, "path");
      if (!uri) return err(uri.error());
      auto with = optional_text_arg(full, args, "with");
      if (!with) return err(with.error());
      // Tests whether a value was given, not its content: even an empty string is refused, while a
      // missing or null "with" goes on.
      if (*with) return err("opening with a chosen program is not allowed");
      auto allowed = check_open_target(*uri);
      if (!allowed) return err(allowed.error());
      auto opened = host_.open_uri(*uri);
      if (!opened) return err(opened.error());
      return Answer{nlohmann::json(nullptr)};
    }
  }
  // Granted, but nothing on this platform implements it.
  return err(kNotSupported);
}

}  // namespace vorblant::shell
