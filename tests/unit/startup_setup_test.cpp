/*
 * Runs the setup hook against a fake application handle that records calls and returns prepared
 * results. Setup registers the shortcut first and then creates the window; a failure of either
 * ends it with that error, while a missing data folder is only worked around.
 */
#include <gtest/gtest.h>

#include "build_config.hpp"
#include "lib/bridge_injection.hpp"
#include "lib/setup.hpp"
#include "startup_fakes.hpp"

namespace vorblant {
namespace {

using testing::RecordingApp;

TEST(SetupApp, RegistersTheShortcutAndThenOpensWindowMainOnTheStartPage) {
  RecordingApp app;
  ASSERT_TRUE(setup_app(app));
  // One list holds both kinds of call, so this comparison also fixes their order.
  EXPECT_EQ(app.calls, (std::vector<std::string>{"register_shortcut Super+Shift+R", "create_window main"}));
  ASSERT_EQ(app.windows.size(), 1u);
  const WindowSpec& w = app.windows[0];
  EXPECT_EQ(w.title, "Vorblant");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_FALSE(w.external);
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1280, 900, 900, 600));
  EXPECT_EQ(w.data_dir, std::filesystem::path("/data/com.morvek.vorblant-desktop/webview_data"));

  // The window runs the bridge, in pages of the hosted application only.
  EXPECT_EQ(w.document_script, inject_bridge_on_page_load());
  // Holds as long as the host of the build is written in lower case and without :443, since the
  // origin is normalised and this text isn't.
  EXPECT_EQ(w.document_script->origin, std::string("https://") + build_config::kAppHost);
}

TEST(SetupApp, ATakenShortcutEndsSetupBeforeAnyWindow) {
  RecordingApp app;
  app.shortcut_result = err("the global shortcut Super+Shift+R is already registered by another application");
  auto result = setup_app(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the global shortcut Super+Shift+R is already registered by another application");
  // An empty list shows that setup stopped at the shortcut.
  EXPECT_TRUE(app.windows.empty());
}

TEST(SetupApp, WithoutADataFolderTheStorageGoesToTheWorkingFolder) {
  RecordingApp app;
  app.data_dir = err("no application data folder");
  ASSERT_TRUE(setup_app(app));
  // A relative path, so it depends on the folder the program is started in.
  EXPECT_EQ(app.windows.at(0).data_dir, std::filesystem::path(".webview_data"));
}

TEST(SetupApp, AWindowThatCannotBeBuiltFailsTheSetup) {
  RecordingApp app;
  app.window_result = err("window main exists already");
  auto result = setup_app(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "window main exists already");
}

}  // namespace
}  // namespace vorblant
