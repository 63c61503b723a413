// The page's secret commands: the key allow-list, argument decoding and answers, over an
// in-memory store, and once through to the real Secret Service.
#include "lib/secret_commands.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorblant {
namespace {

using nlohmann::json;

// Keeps the items in a map and notes each call before doing anything else, so a call that is made
// to fail is still visible to the test.
class MemoryStore final : public platform::SecretStore {
 public:
  Result<std::optional<std::string>> get(const std::string& name) override {
    touched.push_back("get " + name);
    if (failure) return err(*failure);
    auto it = items.find(name);
    // A name that is not stored is a success without a value, not an error; the commands turn it
    // into JSON null.
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> set(const std::string& name, const std::string& value) override {
    touched.push_back("set " + name);
    if (failure) return err(*failure);
    items[name] = value;
    return {};
  }
  Result<void> remove(const std::string& name) override {
    touched.push_back("remove " + name);
    if (failure) return err(*failure);
    // Erasing an absent name does nothing and still counts as success, as with the real store.
    items.erase(name);
    return {};
  }

  std::map<std::string, std::string> items;
  // One entry per call, such as "get llm_api_key". Empty means the command answered without
  // reaching the store.
  std::vector<std::string> touched;
  // While set, get, set and remove all fail with this text and leave the items alone.
  std::optional<std::string> failure;
};

TEST(SecretCommands, StoreReadAndDeleteBothAllowedNames) {
  MemoryStore store;
  for (const char* key : {"vb_desktop_session", "llm_api_key"}) {
    // Null has two meanings here: for a read it says that nothing is stored, for a write or delete
    // it is the plain answer of success.
    EXPECT_EQ(secret_get(store, {{"key", key}}).value(), json(nullptr));
    EXPECT_EQ(secret_set(store, {{"key", key}, {"value", "geheim ü"}}).value(), json(nullptr));
    EXPECT_EQ(secret_get(store, {{"key", key}}).value(), json("geheim ü"));
    EXPECT_EQ(secret_delete(store, {{"key", key}}).value(), json(nullptr));
    EXPECT_EQ(secret_get(store, {{"key", key}}).value(), json(nullptr));
  }
  EXPECT_TRUE(store.items.empty());
}

TEST(SecretCommands, RefuseNamesOutsideTheListWithoutTouchingTheStore) {
  MemoryStore store;
  // The match is exact: other case, a trailing space or a newline is enough to be refused, and the
  // error repeats the name unchanged.
  for (const char* key : {"", "other", "VB_DESKTOP_SESSION", "llm_api_key ", "vb_desktop_session\n", "llm_provider"}) {
    // The same arguments serve all three commands; reading and deleting do not mind the extra
    // value.
    const json args = {{"key", key}, {"value", "x"}};
    for (auto command : {&secret_get, &secret_set, &secret_delete}) {
      auto answer = command(store, args);
      ASSERT_FALSE(answer.ok()) << key;
      EXPECT_EQ(answer.error(), "Unbekannter Schlüssel für den geschützten Speicher: " + std::string(key));
    }
  }
  EXPECT_TRUE(store.touched.empty());
}

TEST(SecretCommands, MissingOrMistypedArgumentsAreRefusedBeforeTheStore) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // A missing argument and an explicit null get different texts. The last two cases use an allowed
  // key, so they show that a write checks its value before the store is called.
  const std::vector<Case> cases = {
      {"get", json::object(), "invalid args `key` for command `secret_get`: command secret_get missing required key key"},
      {"get", {{"key", nullptr}}, "invalid args `key` for command `secret_get`: invalid type: null, expected a string"},
      {"delete", {{"key", 7}}, "invalid args `key` for command `secret_delete`: invalid type: integer `7`, expected a string"},
      {"set", {{"key", "llm_api_key"}},
       "invalid args `value` for command `secret_set`: command secret_set missing required key value"},
      {"set", {{"key", "llm_api_key"}, {"value", nullptr}},
       "invalid args `value` for command `secret_set`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    MemoryStore store;
    // Any name other than "get" or "set" selects the delete command.
    auto command = std::string(c.command) == "get" ? &secret_get : std::string(c.command) == "set" ? &secret_set : &secret_delete;
    auto answer = command(store, c.args);
    ASSERT_FALSE(answer.ok()) << c.args.dump();
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_TRUE(store.touched.empty());
  }
}

TEST(SecretCommands, PassTheStoresErrorTextThrough) {
  MemoryStore store;
  // The key is an allowed one, so the commands get as far as the store and its error is what comes
  // back.
  store.failure = platform::kSecretServiceUnreachable;
  const json args = {{"key", "llm_api_key"}, {"value", "sk"}};
  for (auto command : {&secret_get, &secret_set, &secret_delete}) {
    auto answer = command(store, args);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), platform::kSecretServiceUnreachable);
  }
}

TEST(SecretCommands, ReachTheSecretService) {
  auto store = platform::make_secret_service_store();
  const json key = {{"key", "vb_desktop_session"}};
  // The session is JSON text but is stored and returned as one string; the read must not parse it
  // into an object.
  const std::string session = R"({"access_token":"a","refresh_token":"r"})";
  ASSERT_TRUE(secret_set(*store, {{"key", "vb_desktop_session"}, {"value", session}}).ok());
  EXPECT_EQ(secret_get(*store, key).value(), json(session));
  // Also removes the item from the real keyring, where it would outlast this test.
  ASSERT_TRUE(secret_delete(*store, key).ok());
  EXPECT_EQ(secret_get(*store, key).value(), json(nullptr));
}

}  // namespace
}  // namespace vorblant
