/*
 * Checks how shortcut texts are parsed and how the shortcut service routes key events. The service
 * parses a text, asks its backend to grab the combination and hands the backend a callback; events
 * go to the native receiver or to the page receiver, depending on who registered. A fake backend
 * stores those callbacks in a map owned by the test, which calls them to act as the keyboard.
 */
#include <gtest/gtest.h>

#include <map>

#include "shell/global_shortcut.hpp"

namespace vorblant::shell {
namespace {

TEST(Accelerator, ParsesAndSpellsCombinations) {
  struct Case {
    const char* text;
    const char* spelled;
  } cases[] = {{"Super+Shift+R", "Super+Shift+R"},   {"shift+super+r", "Super+Shift+R"},
               {"Ctrl+Alt+F5", "Control+Alt+F5"},    {"CommandOrControl+Space", "Control+Space"},
               {" Meta + Shift + r ", "Super+Shift+R"}, {"F12", "F12"}};
  // Different spellings end in one canonical text: case, the order of modifiers and surrounding
  // spaces don't matter, and Meta becomes Super. A key without modifiers, such as F12, is
  // accepted.
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a.ok()) << c.text << ": " << a.error();
    EXPECT_EQ(to_text(*a), c.spelled);
  }
  // A modifier without a key, an unknown modifier and extra characters after the key are errors;
  // nothing is dropped silently.
  for (const char* bad : {"", "Super+", "Hyper+R", "Super+Shift+", "Shift+R;rm"}) {
    EXPECT_FALSE(parse_accelerator(bad).ok()) << bad;
  }
}

struct FakeBackend : ShortcutBackend {
  // Points to a map of the test, since the backend itself moves into the service. It has to be set
  // before the first grab, and the map has to outlive the service, which is why the tests declare
  // it first.
  std::map<Accelerator, std::function<void(ShortcutState)>>* grabs;
  bool refuse = false;
  Result<void> grab(const Accelerator& a, std::function<void(ShortcutState)> on_event) override {
    if (refuse) return err("BadAccess: another client holds the grab");
    (*grabs)[a] = std::move(on_event);
    return {};
  }
  Result<void> ungrab(const Accelerator& a) override {
    grabs->erase(a);
    return {};
  }
};

// Does nothing; it only gives bind a handle to hold.
struct NullApp : AppHandle {
  Result<void> create_window(WindowSpec) override { return {}; }
  Result<void> hide_window(const std::string&) override { return {}; }
  bool has_window(const std::string&) override { return false; }
  Result<void> emit(std::string_view, const nlohmann::json&) override { return {}; }
  std::shared_ptr<void> managed_state(std::type_index) override { return nullptr; }
};

TEST(GlobalShortcutService, NativeAndPageRegistrationsGoToTheirOwnReceivers) {
  std::map<Accelerator, std::function<void(ShortcutState)>> grabs;
  std::vector<std::string> native, page;
  GlobalShortcutService service([&](AppHandle&, const std::string& s, ShortcutState st) {
    native.push_back(s + (st == ShortcutState::Pressed ? " down" : " up"));
  });
  auto app = std::make_shared<NullApp>();
  service.bind(app, [&](const std::string& w, const std::string& s, ShortcutState) { page.push_back(w + ":" + s); });

  EXPECT_FALSE(service.register_native("Super+Shift+R").ok());  // no backend yet
  auto backend = std::make_unique<FakeBackend>();
  backend->grabs = &grabs;
  service.set_backend(std::move(backend));
  // Succeeds only if the failed attempt without a backend left no registration behind.
  ASSERT_TRUE(service.register_native("Super+Shift+R").ok());
  // Duplicates are found by the parsed combination, not by the text.
  EXPECT_FALSE(service.register_native("shift+super+r").ok());  // the same combination

  ASSERT_TRUE(service.page_call("register", {{"shortcut", "Ctrl+F5"}}, "main").ok());
  EXPECT_EQ(*service.page_call("is_registered", {{"shortcut", "control+F5"}}, "main"), true);
  EXPECT_EQ(*service.page_call("is_registered", {{"shortcut", "Alt+F5"}}, "main"), false);

  grabs.at(*parse_accelerator("Super+Shift+R"))(ShortcutState::Pressed);
  grabs.at(*parse_accelerator("Super+Shift+R"))(ShortcutState::Released);
  grabs.at(*parse_accelerator("Ctrl+F5"))(ShortcutState::Pressed);
  EXPECT_EQ(native, (std::vector<std::string>{"Super+Shift+R down", "Super+Shift+R up"}));
  // The page gets the text it registered, Ctrl+F5, and not the canonical Control+F5.
  EXPECT_EQ(page, std::vector<std::string>{"main:Ctrl+F5"});

  // A page can't take back the program's own shortcut.
  EXPECT_FALSE(service.page_call("unregister", {{"shortcut", "Super+Shift+R"}}, "main").ok());
  // The fake's ungrab erases without asking, so a grab that is still here shows that the service
  // refused before reaching the backend.
  EXPECT_TRUE(grabs.contains(*parse_accelerator("Super+Shift+R")));
  ASSERT_TRUE(service.page_call("unregister", {{"shortcut", "Ctrl+F5"}}, "main").ok());
  EXPECT_FALSE(grabs.contains(*parse_accelerator("Ctrl+F5")));
}

TEST(GlobalShortcutService, ARefusedGrabIsTheRegistrationsError) {
  std::map<Accelerator, std::function<void(ShortcutState)>> grabs;
  GlobalShortcutService service(nullptr);
  auto backend = std::make_unique<FakeBackend>();
  backend->grabs = &grabs;
  backend->refuse = true;
  service.set_backend(std::move(backend));
  auto r = service.register_native("Super+Shift+R");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("BadAccess"), std::string::npos);
  // A refused grab must not be recorded, or the combination would count as taken although no key
  // event could arrive.
  EXPECT_EQ(*service.page_call("is_registered", {{"shortcut", "Super+Shift+R"}}, "main"), false);
}

}  // namespace
}  // namespace vorblant::shell
