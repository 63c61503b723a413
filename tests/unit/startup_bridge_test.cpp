#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "lib/bridge_injection.hpp"

namespace vorblant {
namespace {

struct HostCase {
  const char* url;
  bool hosted;
};

constexpr const char* kHost = "app.vorblant.app";

const HostCase kHostCases[] = {
    {"https://app.vorblant.app/", true},
    {"https://app.vorblant.app/auth/desktop?access_token=a&refresh_token=b", true},
    {"https://app.vorblant.app/tasks#today", true},
    {"https://APP.Vorblant.App/", true},
    {"https://app.vorblant.app:8443/", true},
    {"http://app.vorblant.app/", false},
    {"wss://app.vorblant.app/", false},
    {"vbapp://localhost/index.html", false},
    {"https://sub.app.vorblant.app/", false},
    {"https://app.vorblant.app.evil.example/", false},
    {"https://evilapp.vorblant.app/", false},
    {"https://vorblant.app/", false},
    {"https://app.vorblant.app./", false},
    {"https://evil.example/app.vorblant.app", false},
    {"https://evil.example/?next=https://app.vorblant.app/", false},
    {"https://evil.example/#app.vorblant.app", false},
    {"https://app.vorblant.app@evil.example/", false},
    {"https://evil.example\\@app.vorblant.app/", false},
    {"about:blank", false},
    {"", false},
    {"app.vorblant.app", false},
};

TEST(HostedAppPage, OnlyHttpsOnExactlyTheHost) {
  for (const HostCase& c : kHostCases) {
    EXPECT_EQ(is_hosted_app_page(c.url, kHost), c.hosted) << c.url;
  }
}

TEST(HostedAppPage, EmptyHostSettingMatchesNothing) {
  EXPECT_FALSE(is_hosted_app_page("https:///", ""));
  EXPECT_FALSE(is_hosted_app_page("https://app.vorblant.app/", ""));
}

std::vector<std::string> evaluations_for(const std::string& url) {
  std::vector<std::string> scripts;
  for (auto phase : {PageLoad::Phase::Started, PageLoad::Phase::Finished}) {
    PageLoad load;
    load.phase = phase;
    load.window_label = "app";
    load.url = url;
    load.eval = [&](const std::string& script) { scripts.push_back(script); };
    inject_bridge_on_page_load(load);
  }
  return scripts;
}

TEST(BridgeInjection, EvaluatesTheBridgeAtStartAndFinishOfAHostedLoad) {
  const std::string url = std::string("https://") + build_config::kAppHost + "/auth/desktop?access_token=x";
  std::vector<std::string> scripts = evaluations_for(url);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], scripts[1]);
  EXPECT_NE(scripts[0].find(bridge_script()), std::string::npos);
  EXPECT_EQ(scripts[0], bridge_page_script(build_config::kAppHost));
}

TEST(BridgeInjection, LeavesOtherPagesAlone) {
  const std::string host = build_config::kAppHost;
  for (const std::string& url : {"http://" + host + "/", "https://sub." + host + "/", "https://other.example/" + host,
                                 std::string("vbapp://localhost/index.html")}) {
    EXPECT_TRUE(evaluations_for(url).empty()) << url;
  }
}

TEST(BridgeInjection, TheBridgeIsGuardedAgainstASecondRun) {
  EXPECT_NE(bridge_script().find("window.__vorblantBridgeLoaded"), std::string_view::npos);
}

}  // namespace
}  // namespace vorblant
