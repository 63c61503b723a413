#pragma once
// What a command gives back to the page: a JSON value, or raw bytes (file contents), which
// the page receives as a Uint8Array.
#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace vorblant::shell {

struct Bytes {
  std::string data;
};

using Answer = std::variant<nlohmann::json, Bytes>;

// Takes the one answer of a call, from any thread.
using AnswerFn = std::function<void(Result<Answer>)>;

// The error text of commands that the permission set grants but this platform has no use for.
inline constexpr const char* kNotSupported = "not supported on this platform";

}  // namespace vorblant::shell
