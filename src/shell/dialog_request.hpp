#pragma once
// The dialog service's requests, decoded from a page's arguments before any dialog shows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace vorblant::shell {

struct DialogRequest {
  enum class Kind { Message, Ask, Confirm, Open, Save };
  enum class Level { Info, Warning, Error };
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
  };

  Kind kind = Kind::Message;
  std::string title;
  std::string message;
  Level level = Level::Info;
  std::optional<std::string> ok_label, cancel_label;
  bool directory = false, multiple = false;
  std::optional<std::string> default_path;
  std::vector<Filter> filters;
};

// `command` without the "plugin:dialog|" prefix; fails on an unknown command or bad argument.
// Message boxes: "message", "title", "kind" ("info", "warning", "error"), "okLabel",
// "cancelLabel". File choosers: "title", "directory", "multiple", "defaultPath", "filters"
// ([{name, extensions}]). A box's answer is null (message) or a boolean (ask, confirm); a
// chooser's is the chosen path, a list of paths with "multiple", or null when cancelled.
Result<DialogRequest> parse_dialog_request(std::string_view command, const nlohmann::json& args);

}  // namespace vorblant::shell
