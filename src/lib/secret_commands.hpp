#pragma once
// The start page's way to its two secrets in the protected storage: three commands beside the
// seventeen, for window "main" only. They block on the Secret Service, so they run as tasks.
// Arguments are the page's JSON object; the answer is JSON or one error text.
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/secret_store.hpp"

namespace vorblant {

// The only names a page may read, write or delete.
inline constexpr std::array<std::string_view, 2> kSecretNames = {"vb_desktop_session", "llm_api_key"};

// secret_get, `key`: the stored text, or null when none is stored.
Result<nlohmann::json> secret_get(platform::SecretStore& store, const nlohmann::json& args);

// secret_set, `key` and `value`: stores the text, replacing an earlier one; answers null.
Result<nlohmann::json> secret_set(platform::SecretStore& store, const nlohmann::json& args);

// secret_delete, `key`: removes the stored text, if any; answers null.
Result<nlohmann::json> secret_delete(platform::SecretStore& store, const nlohmann::json& args);

}  // namespace vorblant
