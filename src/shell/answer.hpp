#pragma once
// What a command gives back to the page: a JSON value, a JSON value already written out, or
// raw bytes (file contents), which the page receives as a Uint8Array.
#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace vorblant::shell {

struct Bytes {
  std::string data;
};

// JSON text made by json_text, or joined from such texts.
struct JsonText {
  std::string text;
};

using Answer = std::variant<nlohmann::json, Bytes, JsonText>;

// The JSON text that pages get: ASCII only, and bytes that are not UTF-8 become U+FFFD instead
// of failing (native texts such as file names and file contents need not be UTF-8).
inline std::string json_text(const nlohmann::json& j) {
  return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Takes the one answer of a call, from any thread.
using AnswerFn = std::function<void(Result<Answer>)>;

// The error text of commands that the permission set grants but this platform has no use for.
inline constexpr const char* kNotSupported = "not supported on this platform";

}  // namespace vorblant::shell
