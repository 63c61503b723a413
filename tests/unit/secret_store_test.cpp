// The Secret Service store against a real gnome-keyring on a private bus (fixture "keyring").
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vorblant::platform {
namespace {

using namespace std::string_literals;

// Has to equal the application attribute the store writes when created without an argument,
// otherwise the search below finds nothing.
constexpr const char* kApp = "com.morvek.vorblant-desktop";

// Holds copies, so it stays valid after the library's objects are released.
struct Item {
  std::string label;
  std::string application;
  std::string name;
};

// Every item of the keyring that carries these attributes, found without our schema.
std::vector<Item> items_with(const std::string& application, const std::string& name) {
  // Created without free functions, so the table only borrows the strings. The casts are needed
  // for the C interface, and both arguments must live until the search returns.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("application"), const_cast<char*>(application.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("name"), const_cast<char*>(name.c_str()));
  GError* error = nullptr;
  // A null schema matches on the attributes alone. SECRET_SEARCH_ALL asks for all matches; without
  // it the search stops at one and duplicates would go unnoticed.
  GList* found = secret_password_searchv_sync(nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {};
  }
  std::vector<Item> items;
  for (GList* l = found; l; l = l->next) {
    auto* retrievable = SECRET_RETRIEVABLE(l->data);
    GHashTable* attrs = secret_retrievable_get_attributes(retrievable);
    gchar* label = secret_retrievable_get_label(retrievable);
    // The label and attribute texts are copied into strings here, before the two releases below
    // make the pointers invalid.
    items.push_back({label, static_cast<const char*>(g_hash_table_lookup(attrs, "application")),
                     static_cast<const char*>(g_hash_table_lookup(attrs, "name"))});
    g_free(label);
    g_hash_table_unref(attrs);
  }
  // Frees the list and drops its reference to each found object.
  g_list_free_full(found, g_object_unref);
  return items;
}

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The keyring keeps its items between tests, so both names are cleared first; this relies on
    // removal succeeding when nothing is stored.
    for (const char* name : {"vb_desktop_session", "llm_api_key"}) ASSERT_TRUE(store->remove(name).ok());
  }
  std::shared_ptr<SecretStore> store = make_secret_service_store();
};

TEST_F(SecretServiceStoreTest, NothingStoredReadsAsNone) {
  auto got = store->get("llm_api_key");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_FALSE(got->has_value());
}

TEST_F(SecretServiceStoreTest, KeepsEveryByteOfTheText) {
  // Covers text outside ASCII, an empty value, an embedded NUL and 16 KiB. The s suffix keeps the
  // bytes after the NUL, which a plain C string would cut off.
  const std::vector<std::string> values = {
      R"({"access_token":"eyJhbGciOi.J9+/=","refresh_token":"r-ü€😀"})",
      "",
      "with\0nul"s,
      std::string(16 * 1024, 'k'),
  };
  for (const auto& value : values) {
    ASSERT_TRUE(store->set("vb_desktop_session", value).ok());
    auto got = store->get("vb_desktop_session");
    ASSERT_TRUE(got.ok()) << got.error();
    // An empty value has to read back as present; it must not be confused with nothing stored.
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, value);
  }
}

TEST_F(SecretServiceStoreTest, ReplacingKeepsOneItemNamedForTheApplication) {
  ASSERT_TRUE(store->set("llm_api_key", "sk-first").ok());
  ASSERT_TRUE(store->set("llm_api_key", "sk-second").ok());
  EXPECT_EQ(store->get("llm_api_key")->value(), "sk-second");

  // Read through the library directly, because the store's own get would return the new value even
  // if the old item had been left beside it.
  auto items = items_with(kApp, "llm_api_key");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Vorblant: llm_api_key");
  EXPECT_EQ(items[0].application, kApp);
  EXPECT_EQ(items[0].name, "llm_api_key");
}

TEST_F(SecretServiceStoreTest, NamesAndApplicationsAreKeptApart) {
  auto other_app = make_secret_service_store("org.example.other");
  ASSERT_TRUE(store->set("vb_desktop_session", "session").ok());
  ASSERT_TRUE(store->set("llm_api_key", "key").ok());
  ASSERT_TRUE(other_app->set("llm_api_key", "foreign").ok());

  EXPECT_EQ(store->get("vb_desktop_session")->value(), "session");
  EXPECT_EQ(store->get("llm_api_key")->value(), "key");
  ASSERT_TRUE(store->remove("llm_api_key").ok());
  EXPECT_FALSE(store->get("llm_api_key")->has_value());
  EXPECT_EQ(store->get("vb_desktop_session")->value(), "session");
  EXPECT_EQ(other_app->get("llm_api_key")->value(), "foreign");
  // SetUp clears only the default application's names, so this item would otherwise stay in the
  // keyring.
  ASSERT_TRUE(other_app->remove("llm_api_key").ok());
}

TEST_F(SecretServiceStoreTest, RemovingWhatIsNotStoredSucceeds) {
  EXPECT_TRUE(store->remove("llm_api_key").ok());
  EXPECT_TRUE(store->remove("llm_api_key").ok());
}

// Commands run on worker threads; each call may come from another one.
TEST_F(SecretServiceStoreTest, WorksFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Each thread increments only its own element, so no lock is needed, and the results are read
  // after the joins.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0 and 2 share one name, 1 and 3 the other, so there is competition for the same
      // item as well as work on different ones.
      const std::string name = t % 2 ? "llm_api_key" : "vb_desktop_session";
      for (int i = 0; i < 5; ++i) {
        // The value read is not compared, since the other thread with this name may have written
        // in between.
        if (store->set(name, "v" + std::to_string(i)).ok() && store->get(name).ok()) ++good[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, std::vector<int>(4, 5));
  // Both threads on this name end by writing "v4", so whichever write comes last leaves that
  // value.
  EXPECT_EQ(store->get("llm_api_key")->value(), "v4");
}

}  // namespace
}  // namespace vorblant::platform
