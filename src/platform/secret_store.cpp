/*
 * Keeps each secret as one item of the Secret Service, found again by the pair of application
 * identifier and name. Every operation makes one blocking libsecret call with the same schema and
 * attribute pair, then looks at the error it left and passes a set one to failure(), which turns
 * it into a Result. The store itself holds only the application identifier, so nothing read or
 * written is cached here.
 */
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include "platform/logging.hpp"

namespace vorblant::platform {
namespace {

const SecretSchema* schema() {
  // Static, because callers get a pointer to it. The schema name takes part in matching, so
  // changing it or an attribute name would leave stored items unfound.
  static const SecretSchema kSchema = {
      "com.morvek.vorblant-desktop.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Failures of the bus itself (no session bus, nobody owning the service name, no answer) mean
// that no Secret Service is there; anything else is the service's own refusal.
bool service_missing(const GError* error) {
  return error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR;
}

// Takes over `error`, which must not be null: the text is copied into the result before the GError
// is freed, so callers must not touch it afterwards.
Error failure(GError* error, const char* action) {
  // The message comes from the bus or the service and never holds the secret.
  log::lib().warn("Secret Service: {} failed: {}", action, error->message);
  Error e = service_missing(error)
                ? err(kSecretServiceUnreachable)
                : err(std::string("Zugriff auf den geschützten Speicher fehlgeschlagen: ") + error->message);
  g_error_free(error);
  return e;
}

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(std::string application) : application_(std::move(application)) {}

  Result<std::optional<std::string>> get(const std::string& name) override {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "application",
                                                            application_.c_str(), "name", name.c_str(), nullptr);
    if (error) return failure(error, "lookup");
    // No error and no value means nothing is stored, which is a success holding an empty optional.
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied by length before the unref below, since the bytes belong to `value`.
    std::optional<std::string> text(std::in_place, bytes, length);
    secret_value_unref(value);
    return text;
  }

  Result<void> set(const std::string& name, const std::string& value) override {
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    const std::string label = "Vorblant: " + name;
    GError* error = nullptr;
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error,
                                      "application", application_.c_str(), "name", name.c_str(), nullptr);
    secret_value_unref(secret);
    if (error) return failure(error, "store");
    return {};
  }

  Result<void> remove(const std::string& name) override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "application", application_.c_str(), "name",
                               name.c_str(), nullptr);
    // Only the error decides, because the call's own result is also false when no item matched.
    if (error) return failure(error, "clear");
    return {};
  }

 private:
  std::string application_;
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_service_store(std::string application) {
  return std::make_shared<SecretServiceStore>(std::move(application));
}

}  // namespace vorblant::platform
