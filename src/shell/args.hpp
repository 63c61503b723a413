#pragma once
// Decoding the arguments of the framework's service commands, with the texts that name the
// command and the key.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace vorblant::shell {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view why);

Result<std::string> text_arg(std::string_view command, const nlohmann::json& args, std::string_view key);
Result<std::optional<std::string>> optional_text_arg(std::string_view command, const nlohmann::json& args,
                                                     std::string_view key);
// A boolean that may be missing or null (then `fallback`).
Result<bool> flag_arg(std::string_view command, const nlohmann::json& args, std::string_view key, bool fallback);

}  // namespace vorblant::shell
