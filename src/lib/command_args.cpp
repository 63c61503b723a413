/*
 * Reads one text argument out of a call's JSON arguments, or builds the error text that says why
 * it can't. Both readers look the key up with the same helper and word their refusals alike; they
 * part over null and absent keys, which one refuses and the other takes as no value.
 */
#include "lib/command_args.hpp"


namespace vorblant {
namespace {

// The number 5 becomes "integer `5`", while arrays and objects are named without their content. A
// string would reach the default branch, but both readers test for one first.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return value.type_name();
  }
}

std::string invalid(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
  // Arguments that aren't an object count as lacking the key. The pointer returned points into
  // args and lasts no longer than it.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

Result<std::string> required_text(std::string_view command, const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find(args, key);
  if (!value) {
    return err(invalid(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  // A key that is present but null ends here, as "invalid type: null, expected a string".
  if (!value->is_string()) return err(invalid(command, key, "invalid type: " + describe(*value) + ", expected a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_text(std::string_view command, const nlohmann::json& args,
                                                 std::string_view key) {
  const nlohmann::json* value = find(args, key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return err(invalid(command, key, "invalid type: " + describe(*value) + ", expected a string"));
  return std::optional<std::string>(value->get<std::string>());
}

std::string state_not_managed(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

}  // namespace vorblant
