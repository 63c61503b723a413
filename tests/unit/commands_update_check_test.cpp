/*
 * Exercises the update check from version parsing up to the JSON answer it returns. The fixture's
 * server sends whatever status and body check_with last stored, and check_with then asks for
 * updates as version 0.3.0. Body and status are shared between the test thread and the server
 * thread under one mutex. The cases cover how tags are read and compared, the single request that
 * goes out, odd but valid JSON, and the answers that turn into an error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "http_server.hpp"
#include "lib/update_check.hpp"

namespace vorblant {
namespace {

using nlohmann::json;
using test::LocalHttpServer;

// A piece between dots that is not a whole uint32_t is dropped, not counted as 0, so later pieces
// move left: "1..2" gives {1, 2}. In the long case "-2", "+", "3a" and 4294967296 (one past the
// maximum) drop out, while "+1" reads as 1 and "007" as 7.
TEST(VersionParts, SkipsWhatIsNotANumber) {
  EXPECT_EQ(parse_version_parts("0.3.0"), (std::vector<uint32_t>{0, 3, 0}));
  EXPECT_EQ(parse_version_parts(""), std::vector<uint32_t>{});
  EXPECT_EQ(parse_version_parts("1..2"), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(parse_version_parts("+1.-2.+.3a.4294967295.4294967296.007"), (std::vector<uint32_t>{1, 4294967295u, 7}));
  // A missing part counts as 0, so 0.3.0 equals 0.3, and a fourth part does not count.
  EXPECT_FALSE(is_newer("0.3.0", "0.3"));
  EXPECT_FALSE(is_newer("0.3.0.9", "0.3.0"));
  EXPECT_TRUE(is_newer("0.10.0", "0.9.9"));
  EXPECT_FALSE(is_newer("0.9.9", "0.10.0"));
}

class UpdateCheck : public ::testing::Test {
 protected:
  // The release object the server answers; the handler reads it on the server thread.
  std::string release_body;
  int release_status = 200;
  std::mutex mutex;
  // Declared after the body, the status and the mutex, because its handler reads them through
  // this: they are built before the server and destroyed after it.
  LocalHttpServer server{[this](const test::HttpRequestSeen&, test::HttpConnection& connection) {
    std::lock_guard lock(mutex);
    connection.respond(release_status, "Answer", {{"Content-Type", "application/json"}}, release_body);
  }};
  std::shared_ptr<platform::HttpClient> http = platform::make_http_client();
  ReleaseSource source{server.base_url(), "morvek"};

  Result<json> check_with(int status, std::string body) {
    {
      // The lock ends with this block, before the request goes out. Held any longer, it would
      // block the handler while this thread waits for the handler's answer.
      std::lock_guard lock(mutex);
      release_status = status;
      release_body = std::move(body);
    }
    return check_for_update(*http, source, "0.3.0");
  }
};

TEST_F(UpdateCheck, AnswersForEachKindOfTag) {
  struct Case {
    json tag;  // null: no tag_name member
    const char* latest;
    bool available;
  };
  // Leading small v's are stripped, a capital V is not. "V1.0" thus loses its piece "V1" and
  // compares as {0}, which is not newer, while "V1.4" compares as {4} and is. "0.3.0-rc.1" loses
  // "0-rc" and becomes {0, 3, 1}, newer than 0.3.0.
  const Case cases[] = {
      {"v0.3.1", "0.3.1", true},
      {"v0.3.0", "0.3.0", false},
      {"0.2.9", "0.2.9", false},
      {"vv1.0", "1.0", true},
      {"0.3", "0.3", false},
      {"0.3.0-rc.1", "0.3.0-rc.1", true},
      {"1.2.3.4", "1.2.3.4", true},
      {"+0.4.0", "+0.4.0", true},
      {"V1.0", "V1.0", false},
      {"V1.4", "V1.4", true},
      {" 1.0", " 1.0", false},
      {"4294967296.0.0", "4294967296.0.0", false},
      {"latest", "latest", false},
      {nullptr, "", false},
      {42, "", false},
  };
  for (const Case& c : cases) {
    json release = {{"html_url", "https://github.com/morvek/Vorblant-Desktop/releases/tag/x"}, {"name", "ignored"}};
    // A null tag leaves the member out altogether; it is not sent as a JSON null.
    if (!c.tag.is_null()) release["tag_name"] = c.tag;
    auto info = check_with(200, release.dump());
    ASSERT_TRUE(info.ok()) << c.tag << ": " << info.error();
    // Compares the whole object, so an additional member in the answer would fail too.
    EXPECT_EQ(*info, (json{{"available", c.available},
                           {"latestVersion", c.latest},
                           {"currentVersion", "0.3.0"},
                           {"downloadUrl", "https://github.com/morvek/Vorblant-Desktop/releases/tag/x"}}))
        << c.tag;
  }
}

TEST_F(UpdateCheck, SendsOneGetWithItsTwoHeaders) {
  ASSERT_TRUE(check_with(200, R"({"tag_name":"v0.3.0"})").ok());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/repos/morvek/Vorblant-Desktop/releases/latest");
  EXPECT_EQ(requests[0].header("user-agent"), "Vorblant-Desktop");
  EXPECT_EQ(requests[0].header("accept"), "application/vnd.github.v3+json");
  // The two replace the client's own defaults instead of going out beside them.
  for (std::string name : {"user-agent", "accept"}) {
    auto named = [&](const std::pair<std::string, std::string>& h) {
      std::string key = h.first;
      // Goes through unsigned char because std::tolower is undefined for negative values, which a
      // plain char can hold.
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      return key == name;
    };
    EXPECT_EQ(std::count_if(requests[0].headers.begin(), requests[0].headers.end(), named), 1) << name;
  }
}

TEST_F(UpdateCheck, ReadsOnlyStringMembersOfAnObject) {
  EXPECT_EQ(*check_with(200, R"({"tag_name":"v9.0.0"})"),
            (json{{"available", true}, {"latestVersion", "9.0.0"}, {"currentVersion", "0.3.0"}, {"downloadUrl", ""}}));
  EXPECT_EQ((*check_with(200, R"({"html_url":"https://h/r"})"))["downloadUrl"], "https://h/r");
  // A member of the wrong type reads as an empty string and does not fail the check.
  EXPECT_EQ((*check_with(200, R"({"html_url":7,"tag_name":"v9"})"))["downloadUrl"], "");
  // Valid JSON that is not an object counts as a release without members: a success with nothing
  // available.
  for (const char* not_an_object : {"[1,2]", "12", "\"v9.0.0\"", "null"}) {
    EXPECT_EQ(*check_with(200, not_an_object),
              (json{{"available", false}, {"latestVersion", ""}, {"currentVersion", "0.3.0"}, {"downloadUrl", ""}}))
        << not_an_object;
  }
}

TEST_F(UpdateCheck, FailsWithTheClientsOrTheReadersText) {
  auto missing = check_with(404, R"({"message":"Not Found"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();

  auto not_json = check_with(200, "<html>rate limited</html>");
  ASSERT_FALSE(not_json.ok());
  EXPECT_NE(not_json.error().find("parse error"), std::string::npos) << not_json.error();

  // 1e400 does not fit a double, so parsing fails as a whole, although the check has no use for
  // "id".
  auto out_of_range = check_with(200, R"({"tag_name":"v9.0.0","id":1e400})");
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_NE(out_of_range.error().find("number overflow"), std::string::npos) << out_of_range.error();

  // A status below 400 is read like a success.
  EXPECT_EQ((*check_with(203, R"({"tag_name":"v1.0.0"})"))["available"], true);

  auto too_long = check_with(200, std::string(10 * 1024 * 1024 + 1, ' '));
  EXPECT_FALSE(too_long.ok());
  // The spaces and "{}" add up to exactly 10 MiB, so the limit itself is still accepted.
  EXPECT_TRUE(check_with(200, std::string(10 * 1024 * 1024 - 2, ' ') + "{}").ok());
}

TEST_F(UpdateCheck, RefusesAnAnswerNestedDeeperThanTheLimit) {
  // The outer object is the first level, hence levels - 1 arrays: nested(128) holds 127 of them
  // and is the deepest answer accepted.
  auto nested = [](std::size_t levels) {
    return R"({"tag_name":"v9.0.0","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_EQ((*check_with(200, nested(128)))["available"], true);
  for (std::size_t levels : {129u, 100000u}) {
    auto deep = check_with(200, nested(levels));
    ASSERT_FALSE(deep.ok()) << levels;
    EXPECT_EQ(deep.error(), "the release answer is JSON nested deeper than 128 levels");
  }
}

TEST(UpdateCheckOffline, FailsWithoutAServer) {
  // A port that nothing listens on: take one from the system and close it again.
  std::string base;
  {
    LocalHttpServer closed([](const test::HttpRequestSeen&, test::HttpConnection&) {});
    base = closed.base_url();
  }
  auto info = check_for_update(*platform::make_http_client(), {base, "morvek"}, "0.3.0");
  ASSERT_FALSE(info.ok());
  EXPECT_FALSE(info.error().empty());
}

}  // namespace
}  // namespace vorblant
