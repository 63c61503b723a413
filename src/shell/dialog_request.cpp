/*
 * Turns a dialog command and its JSON arguments into a checked `DialogRequest`. The command name
 * fixes the kind first, and the kind decides which keys are read: message boxes return after their
 * text, level and labels, and file choosers go on to paths and filters. The first bad argument
 * ends parsing with an error, so a partly filled request never gets out.
 */
#include "shell/dialog_request.hpp"

#include "shell/args.hpp"

namespace vorblant::shell {

Result<DialogRequest> parse_dialog_request(std::string_view command, const nlohmann::json& args) {
  using Kind = DialogRequest::Kind;
  DialogRequest r;
  if (command == "message") r.kind = Kind::Message;
  else if (command == "ask") r.kind = Kind::Ask;
  else if (command == "confirm") r.kind = Kind::Confirm;
  else if (command == "open") r.kind = Kind::Open;
  else if (command == "save") r.kind = Kind::Save;
  else return err("Command plugin:dialog|" + std::string(command) + " not found");
  const std::string full = "plugin:dialog|" + std::string(command);

  auto title = optional_text_arg(full, args, "title");
  if (!title) return err(title.error());
  r.title = title->value_or("");

  if (r.kind == Kind::Message || r.kind == Kind::Ask || r.kind == Kind::Confirm) {
    auto message = text_arg(full, args, "message");
    if (!message) return err(message.error());
    r.message = *message;
    auto kind = optional_text_arg(full, args, "kind");
    if (!kind) return err(kind.error());
    // Comparing an empty optional with text is false, so a missing or null "kind" passes through
    // all three tests and keeps the default level Info, as "info" does.
    if (*kind == "warning") r.level = DialogRequest::Level::Warning;
    else if (*kind == "error") r.level = DialogRequest::Level::Error;
    else if (*kind && **kind != "info") return err(invalid_args(full, "kind", "expected info, warning or error"));
    // Each slot points at a member of `r`. An absent label leaves it empty, which lets the dialog
    // code choose a default that suits the kind.
    for (auto [key, slot] : {std::pair{"okLabel", &r.ok_label}, std::pair{"cancelLabel", &r.cancel_label}}) {
      auto label = optional_text_arg(full, args, key);
      if (!label) return err(label.error());
      *slot = *label;
    }
    return r;
  }

  auto directory = flag_arg(full, args, "directory", false);
  if (!directory) return err(directory.error());
  auto multiple = flag_arg(full, args, "multiple", false);
  if (!multiple) return err(multiple.error());
  auto default_path = optional_text_arg(full, args, "defaultPath");
  if (!default_path) return err(default_path.error());
  // Both flags count only for "open". For "save" they are still type-checked above, so "multiple":
  // "yes" fails there too, while true is simply dropped.
  r.directory = r.kind == Kind::Open && *directory;
  r.multiple = r.kind == Kind::Open && *multiple;
  r.default_path = *default_path;
  // `contains` must come first: `args` is const, and indexing a const object with a missing key is
  // undefined. It is also false when `args` isn't an object.
  if (args.contains("filters") && !args["filters"].is_null()) {
    const auto& filters = args["filters"];
    auto bad = err(invalid_args(full, "filters", "expected a list of {name, extensions}"));
    if (!filters.is_array()) return bad;
    for (const auto& f : filters) {
      // The same order holds here, with each key tested before it is read. An empty extension list
      // is accepted.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array()) {
        return bad;
      }
      DialogRequest::Filter filter{f["name"].get<std::string>(), {}};
      for (const auto& ext : f["extensions"]) {
        // One bad entry rejects the whole request; it isn't skipped.
        if (!ext.is_string()) return bad;
        filter.extensions.push_back(ext.get<std::string>());
      }
      r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

}  // namespace vorblant::shell
