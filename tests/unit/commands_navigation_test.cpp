/*
 * Follows an address from its text to the place where it opens. The parser tests fix how text
 * becomes an href and a host, or an error; open_url is then tested with an opener that only
 * records what it gets, and the system's default handler with a private desktop setup and a script
 * as browser. The last group checks that navigate_to_app builds the window \"app\" first and hides
 * \"main\" only once that has worked, and that the query with its tokens stays out of the log.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands_support.hpp"
#include "lib/navigation.hpp"
#include "platform/logging.hpp"
#include "platform/url.hpp"
#include "test_scopes.hpp"

namespace vorblant {
namespace {

using platform::parse_url;

// The last field has two meanings: the expected host where href is set, otherwise the expected
// error text. An empty host belongs to addresses that parse but name none, such as mailto.
struct UrlCase {
  const char* input;
  const char* href;   // nullptr when parsing fails
  const char* host_or_error;
};

TEST(ParseUrl, ReadsAddressesAsBrowsersDo) {
  // Some rows need a second look. Port 443 is the default of https and vanishes, while 8080 stays
  // in the href but never in the host. Backslashes turn into slashes only before the query. In
  // 0x7f.1 the first part is 127 and the last part fills the other three bytes, giving 127.0.0.1.
  // localhost:8080 parses with localhost as its scheme, so it has no host. Port 99999 is above
  // 65535.
  const UrlCase cases[] = {
      {"https://app.vorblant.app/auth/desktop?access_token=a&refresh_token=b",
       "https://app.vorblant.app/auth/desktop?access_token=a&refresh_token=b", "app.vorblant.app"},
      {"  HTTPS://App.Vorblant.APP  ", "https://app.vorblant.app/", "app.vorblant.app"},
      {"https://x:443/a", "https://x/a", "x"},
      {"http://x:8080", "http://x:8080/", "x"},
      {"https:example.com", "https://example.com/", "example.com"},
      {"https:\\\\example.com\\a\\b?c\\d", "https://example.com/a/b?c\\d", "example.com"},
      {"https://exa\tmple.com/\n", "https://example.com/", "example.com"},
      {"https://x/a b?c d#e f", "https://x/a%20b?c%20d#e%20f", "x"},
      {"https://bücher.de/", "https://xn--bcher-kva.de/", "xn--bcher-kva.de"},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://[::1]:8443/", "http://[::1]:8443/", "[::1]"},
      {"mailto:someone@example.com", "mailto:someone@example.com", ""},
      {"javascript:alert(1)", "javascript:alert(1)", ""},
      {"file:///etc/passwd", "file:///etc/passwd", ""},
      {"localhost:8080", "localhost:8080", ""},
      {"app.vorblant.app/auth", nullptr, "relative URL without a base"},
      {"/auth/desktop", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"1http://x/", nullptr, "relative URL without a base"},
      {"https://", nullptr, "empty host"},
      {"https://user@/x", nullptr, "empty host"},
      {"http://x:99999/", nullptr, "invalid port number"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://a b/", nullptr, "invalid domain character"},
      {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"http://256.0.0.1/", nullptr, "invalid IPv4 address"},
      {"custom://h:x/", nullptr, "invalid port number"},
  };
  for (const UrlCase& c : cases) {
    auto url = parse_url(c.input);
    if (c.href) {
      // A fatal check, because the lines after it read the parsed value, which a failed result
      // doesn't have.
      ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
      EXPECT_EQ(url->href, c.href) << c.input;
      EXPECT_EQ(url->host, c.host_or_error) << c.input;
    } else {
      ASSERT_FALSE(url.ok()) << c.input << " parsed as " << url->href;
      EXPECT_EQ(url.error(), c.host_or_error) << c.input;
    }
  }
}

// The cut is made at whichever of ? and # comes first. In the second address that is the #, so the
// ? behind it goes as part of the fragment.
TEST(ParseUrl, CutsQueryAndFragmentForTheLog) {
  EXPECT_EQ(platform::without_query_and_fragment("https://h/auth/desktop?access_token=t#x"), "https://h/auth/desktop");
  EXPECT_EQ(platform::without_query_and_fragment("https://h/p#a?b"), "https://h/p");
  EXPECT_EQ(platform::without_query_and_fragment("https://h/p"), "https://h/p");
}

class OpenUrl : public ::testing::Test {
 protected:
  std::vector<std::string> opened;
  // The lambda writes into this fixture's list and reports success, so no browser starts and a
  // test can compare exactly what was handed over.
  platform::UriOpener opener = [this](const std::string& uri) -> Result<void> {
    opened.push_back(uri);
    return {};
  };
};

TEST_F(OpenUrl, OpensWebAddressesInTheBrowser) {
  ASSERT_TRUE(open_url("https://github.com/morvek/Vorblant-Desktop/releases/tag/v0.4.0", opener).ok());
  ASSERT_TRUE(open_url("http://example.com", opener).ok());
  // The opener gets the parsed href, not the text as typed: the second address has gained its
  // closing slash.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://github.com/morvek/Vorblant-Desktop/releases/tag/v0.4.0",
                                              "http://example.com/"}));
}

// There are two ways to be refused. The path, example.com and the empty text don't parse, and the
// parser's own error is passed on; the others parse but have a scheme that isn't allowed, which
// gives the German message. Both happen before the opener is called, as the empty list shows.
TEST_F(OpenUrl, RefusesEverythingButHttpAndHttpsAndOpensNothing) {
  for (const char* text : {"file:///etc/passwd", "mailto:someone@example.com", "javascript:alert(1)",
                           "ftp://example.com/", "/home/user/x.wav", "example.com", ""}) {
    auto opened_url = open_url(text, opener);
    EXPECT_FALSE(opened_url.ok()) << text;
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(open_url("mailto:a@b", opener).error(), "Nur http- und https-Adressen können geöffnet werden.");
  EXPECT_EQ(open_url("example.com", opener).error(), "relative URL without a base");
}

TEST_F(OpenUrl, PassesTheSystemsRefusalOn) {
  platform::UriOpener failing = [](const std::string&) -> Result<void> { return err("no handler for https"); };
  EXPECT_EQ(open_url("https://example.com/", failing).error(), "no handler for https");
}

// A desktop of our own whose default browser is a script that writes down what it was given.
class DefaultHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"data/applications", "config", "empty"}) std::filesystem::create_directories(home.dir() / sub);
    script = home.dir() / "browser.sh";
    // The script writes the number of its arguments and the first of them to a file beside itself,
    // so an address split at a space or expanded on the way would show.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$0.out\"\n";
    // The desktop entry runs the script directly, which needs the execute permission that a newly
    // written file lacks.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(home.dir() / "data/applications/vb-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    // The entry above only says that the browser can handle https; this list makes it the default.
    std::ofstream(home.dir() / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=vb-test-browser.desktop\n";
    // The two search lists point to an empty folder, so handlers installed on the machine can't
    // answer in place of the script.
    for (auto [name, sub] : {std::pair{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                             {"XDG_DATA_DIRS", "empty"}, {"XDG_CONFIG_DIRS", "empty"}}) {
      desktop.push_back(std::make_unique<test::ScopedEnv>(name, (home.dir() / sub).string()));
    }
  }

  // The handler runs as a process of its own, so its file is polled for, up to 6000 times 10 ms,
  // about a minute. An empty file counts as not ready, because the shell creates it before printf
  // fills it. No value means the script never wrote.
  std::optional<std::string> handler_saw() {
    std::filesystem::path out = script.string() + ".out";
    for (int i = 0; i < 6000; ++i) {
      std::ifstream in(out);
      std::string seen(std::istreambuf_iterator<char>(in), {});
      if (!seen.empty()) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so the environment settings below go before the home
  // whose folders they name.
  testing::PrivateHome home;
  std::vector<std::unique_ptr<test::ScopedEnv>> desktop;
  std::filesystem::path script;
};

TEST_F(DefaultHandler, GetsTheAddressAsOneArgumentWithoutAShell) {
  // A shell would split this at the semicolon and the ampersand and run both forms of id. Arriving
  // unchanged with a count of 1 shows that none took part.
  const std::string address = "https://example.com/a;touch${IFS}pwned&b=$(id)`id`";
  ASSERT_TRUE(platform::open_with_default_handler(address).ok());
  EXPECT_EQ(handler_saw(), "1|" + address);
  EXPECT_FALSE(std::filesystem::exists(home.dir() / "pwned"));
}

// The private desktop registers a handler for https alone, so gopher has none. The wording is the
// system's, so only its presence is checked.
TEST_F(DefaultHandler, FailsWithTheSystemsTextWhenNoHandlerIsSet) {
  auto opened = platform::open_with_default_handler("gopher://example.com/");
  ASSERT_FALSE(opened.ok());
  EXPECT_FALSE(opened.error().empty());
}

class NavigateToApp : public ::testing::Test {
 protected:
  std::shared_ptr<testing::WindowedApp> app = std::make_shared<testing::WindowedApp>();
  DocumentScript hook{"https://app.vorblant.app", "window.__bridged = true;"};
};

TEST_F(NavigateToApp, OpensWindowAppAndHidesMain) {
  app->add_main_window();
  ::testing::internal::CaptureStderr();
  // The logger is set up anew after the capture has begun, so that its output goes to the captured
  // stream.
  log::reset_for_tests();
  log::init("info", "never");
  auto result = navigate_to_app(*app, "https://app.vorblant.app/auth/desktop?access_token=SECRET&refresh_token=R#f", hook);
  // Lines still in the logger's buffer would be missing from the captured text without this flush.
  log::lib().flush();
  std::string log_text = ::testing::internal::GetCapturedStderr();
  // Reset before the first fatal check, so a failure there can't leave this logger behind for
  // other tests.
  log::reset_for_tests();
  ASSERT_TRUE(result.ok()) << result.error();

  auto window = app->window("app");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "Vorblant");
  EXPECT_EQ(window->url, "https://app.vorblant.app/auth/desktop?access_token=SECRET&refresh_token=R#f");
  EXPECT_TRUE(window->external);
  EXPECT_EQ(std::make_pair(window->width, window->height), std::make_pair(1280, 900));
  EXPECT_EQ(std::make_pair(window->min_width, window->min_height), std::make_pair(900, 600));
  EXPECT_FALSE(window->data_dir.has_value());
  EXPECT_TRUE(window->closing_ends_program);
  EXPECT_EQ(window->document_script, hook);
  EXPECT_EQ(app->hidden(), std::vector<std::string>{"main"});

  // The newline right after the path is part of the search text: it proves that neither query nor
  // fragment was logged, while the window above got both.
  EXPECT_NE(log_text.find("Navigating to: https://app.vorblant.app/auth/desktop\n"), std::string::npos) << log_text;
  EXPECT_EQ(log_text.find("SECRET"), std::string::npos);
}

// The failures come one at a time: no main window, an address that doesn't parse, a window that
// can't be built. None of them may hide main, or the user would be left without a window.
TEST_F(NavigateToApp, FailuresLeaveWindowMainAlone) {
  EXPECT_EQ(navigate_to_app(*app, "https://app.vorblant.app/", hook).error(), "Window 'main' not found");
  app->add_main_window();
  EXPECT_EQ(navigate_to_app(*app, "app.vorblant.app/register", hook).error(), "relative URL without a base");
  app->fail_create = "window could not be built";
  EXPECT_EQ(navigate_to_app(*app, "https://app.vorblant.app/", hook).error(), "window could not be built");
  app->fail_create.reset();
  EXPECT_TRUE(app->hidden().empty());
  EXPECT_FALSE(app->window("app"));

  // Any host that parses opens; a second window "app" is refused by the framework.
  ASSERT_TRUE(navigate_to_app(*app, "https://elsewhere.example/", hook).ok());
  auto again = navigate_to_app(*app, "https://app.vorblant.app/", hook);
  EXPECT_FALSE(again.ok());
  // The one entry comes from the successful call; the refused second window didn't hide main
  // again.
  EXPECT_EQ(app->hidden().size(), 1u);
}

}  // namespace
}  // namespace vorblant
