#pragma once
// The user's protected storage for the few secrets the start page keeps (the stored login and
// the AI provider key): one item per name, never in the clear on disk, never logged.
#include <memory>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace vorblant::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The text stored under the name; none when nothing is stored.
  virtual Result<std::optional<std::string>> get(const std::string& name) = 0;
  // Stores the text under the name, replacing an earlier one.
  virtual Result<void> set(const std::string& name, const std::string& value) = 0;
  // Removes what is stored under the name; nothing stored is no failure.
  virtual Result<void> remove(const std::string& name) = 0;
};

// The error text when no Secret Service answers on the session bus.
inline constexpr const char* kSecretServiceUnreachable =
    "Der geschützte Speicher des Systems (Secret Service) ist nicht erreichbar.";

// The freedesktop Secret Service through libsecret, in the default collection (the login
// keyring). Items carry the attributes "application" (the application identifier) and "name".
// Calls block on D-Bus (and on an unlock prompt, if the keyring asks for one); safe from any thread.
std::shared_ptr<SecretStore> make_secret_service_store(std::string application = "com.morvek.vorblant-desktop");

}  // namespace vorblant::platform
