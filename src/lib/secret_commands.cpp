/*
 * Answers page calls that read, store or delete a secret. Each command first passes its key
 * through one shared check against the fixed names and reaches the store only when that succeeds.
 * Errors from the arguments or the store go back as their text.
 */
#include "lib/secret_commands.hpp"

#include <algorithm>
#include <string>

#include "lib/command_args.hpp"

namespace vorblant {
namespace {

Result<std::string> allowed_key(std::string_view command, const nlohmann::json& args) {
  auto key = required_text(command, args, "key");
  if (!key) return key;
  // Whole names are compared, case included: "LLM_API_KEY" is refused here.
  if (std::find(kSecretNames.begin(), kSecretNames.end(), *key) == kSecretNames.end()) {
    return err("Unbekannter Schlüssel für den geschützten Speicher: " + *key);
  }
  return key;
}

}  // namespace

Result<nlohmann::json> secret_get(platform::SecretStore& store, const nlohmann::json& args) {
  auto key = allowed_key("secret_get", args);
  if (!key) return err(key.error());
  auto stored = store.get(*key);
  if (!stored) return err(stored.error());
  // Two layers: the outer result says whether the read worked, the inner optional whether a text
  // is stored. An absent secret is therefore a success with null, not an error.
  if (!*stored) return nlohmann::json(nullptr);
  return nlohmann::json(std::move(**stored));
}

Result<nlohmann::json> secret_set(platform::SecretStore& store, const nlohmann::json& args) {
  auto key = allowed_key("secret_set", args);
  if (!key) return err(key.error());
  auto value = required_text("secret_set", args, "value");
  if (!value) return err(value.error());
  auto stored = store.set(*key, *value);
  if (!stored) return err(stored.error());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> secret_delete(platform::SecretStore& store, const nlohmann::json& args) {
  auto key = allowed_key("secret_delete", args);
  if (!key) return err(key.error());
  auto removed = store.remove(*key);
  if (!removed) return err(removed.error());
  return nlohmann::json(nullptr);
}

}  // namespace vorblant
