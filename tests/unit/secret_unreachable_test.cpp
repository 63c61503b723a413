// The protected storage with no Secret Service to answer: run once without any session bus and
// once on a bus where nobody owns the service's name.
#include <gtest/gtest.h>

#include "lib/secret_commands.hpp"
#include "platform/secret_store.hpp"

namespace vorblant {
namespace {

TEST(SecretServiceUnreachable, EveryOperationFailsWithTheGermanText) {
  auto store = platform::make_secret_service_store();
  auto got = store->get("llm_api_key");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), platform::kSecretServiceUnreachable);
  auto set = store->set("llm_api_key", "sk-secret");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error(), platform::kSecretServiceUnreachable);
  EXPECT_EQ(set.error().find("sk-secret"), std::string::npos);
  auto removed = store->remove("llm_api_key");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), platform::kSecretServiceUnreachable);
}

TEST(SecretServiceUnreachable, CommandsPassTheTextToThePage) {
  auto store = platform::make_secret_service_store();
  const nlohmann::json args = {{"key", "vb_desktop_session"}, {"value", "{}"}};
  for (auto command : {&secret_get, &secret_set, &secret_delete}) {
    auto answer = command(*store, args);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), platform::kSecretServiceUnreachable);
  }
}

}  // namespace
}  // namespace vorblant
