#pragma once
// Decoding of command arguments before a command body runs. The texts name the command and the
// argument key, as the command bridge words them.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace vorblant {

// A text that must be present as a JSON string.
Result<std::string> required_text(std::string_view command, const nlohmann::json& args, std::string_view key);

// A text that may be a JSON string, null or missing (both none).
Result<std::optional<std::string>> optional_text(std::string_view command, const nlohmann::json& args,
                                                 std::string_view key);

// The refusal when managed state that a command needs was never registered.
std::string state_not_managed(std::string_view command);

}  // namespace vorblant
