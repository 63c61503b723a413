/*
 * Decodes single named values from a command's JSON arguments and words the errors when they don't
 * fit. Each typed reader looks its key up through `find`, decides what an absent value means,
 * checks the JSON type and only then converts. A failure comes back as an error result whose text
 * goes through `invalid_args`, so it names both key and command. Nothing is kept between calls.
 */
#include "shell/args.hpp"

namespace vorblant::shell {

namespace {

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return value.type_name();
  }
}

// Missing key, JSON null and arguments that aren't an object all give nullptr, so the readers
// can't tell them apart: a required key fails on each, an optional one falls back. The pointer
// aims into `args` and lasts no longer than it.
const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

std::string missing(std::string_view command, std::string_view key) {
  return invalid_args(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
}

// For key "title" holding 5 in command "c" this gives: invalid args `title` for command `c`:
// invalid type: integer `5`, expected a string.
std::string wrong_type(std::string_view command, std::string_view key, const nlohmann::json& v, const char* expected) {
  return invalid_args(command, key, "invalid type: " + describe(v) + ", expected " + expected);
}

}  // namespace

std::string invalid_args(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

Result<std::string> text_arg(std::string_view command, const nlohmann::json& args, std::string_view key) {
  const auto* v = find(args, key);
  if (!v) return err(missing(command, key));
  if (!v->is_string()) return err(wrong_type(command, key, *v, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_text_arg(std::string_view command, const nlohmann::json& args,
                                                     std::string_view key) {
  const auto* v = find(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return err(wrong_type(command, key, *v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<bool> flag_arg(std::string_view command, const nlohmann::json& args, std::string_view key, bool fallback) {
  const auto* v = find(args, key);
  if (!v) return fallback;
  if (!v->is_boolean()) return err(wrong_type(command, key, *v, "a boolean"));
  return v->get<bool>();
}

}  // namespace vorblant::shell
