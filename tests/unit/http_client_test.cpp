// The libcurl client against a local server.
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "http_server.hpp"

namespace vorblant::platform {
namespace {

using test::HttpConnection;
using test::HttpRequestSeen;
using test::LocalHttpServer;

// Chooses the behaviour from the request target alone, so a test picks its scenario by path.
void serve(const HttpRequestSeen& request, HttpConnection& connection) {
  const std::string& t = request.target;
  if (t == "/json") {
    // The same header goes out twice in different case, so that the lookup test can tell which
    // value wins.
    connection.respond(200, "OK", {{"X-Thing", "first"}, {"x-thing", "second"}, {"Content-Type", "application/json"}},
                       "{\"tag_name\":\"v1.0\"}");
  } else if (t == "/latin1") {
    // 0xE9 is a letter in Latin-1, but in UTF-8 it opens a three-byte sequence. Nothing follows
    // it, so the text is invalid at index 3.
    connection.respond(200, "OK", {}, "caf\xE9");
  } else if (t == "/server-error") {
    connection.respond(500, "Internal Server Error", {}, "oops");
  } else if (t.starts_with("/hop/")) {
    // /hop/N redirects N times before the answer.
    const int left = std::stoi(t.substr(5));
    if (left == 0) {
      connection.respond(200, "OK", {}, "arrived");
    } else {
      // Each answer counts down by one, so /hop/5 takes five redirects to reach /hop/0.
      connection.respond(301, "Moved Permanently", {{"Location", "/hop/" + std::to_string(left - 1)}}, "");
    }
  } else if (t == "/stall-body") {
    // Promises 100 bytes, sends 10 and keeps the connection open, so the client waits for the rest
    // instead of seeing a closed transfer.
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    connection.wait_for_shutdown();
  } else if (t == "/stall-head") {
    connection.wait_for_shutdown();
  } else {
    connection.respond(404, "Not Found", {}, "");
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpRequest request(const std::string& path) const { return HttpRequest{server_.base_url() + path, {}}; }
  LocalHttpServer server_{serve};
  // Declared after the server, so the client is destroyed first.
  std::shared_ptr<HttpClient> http_ = make_http_client();
};

TEST_F(HttpClientTest, SendsItsDefaultHeadersUnlessTheRequestNamesThem) {
  ASSERT_TRUE(http_->get(request("/json")));
  HttpRequest custom = request("/json");
  custom.headers = {{"User-Agent", "Vorblant-Desktop"}, {"Accept", "application/vnd.github.v3+json"}};
  ASSERT_TRUE(http_->get(custom));

  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The first request named no headers and carries the client's default, which includes the
  // build's version. The second shows its own value in its place.
  EXPECT_EQ(seen[0].header("user-agent"), std::string("Vorblant-Desktop/") + build_config::kVersion);
  EXPECT_EQ(seen[1].header("User-Agent"), "Vorblant-Desktop");
  EXPECT_EQ(seen[1].header("Accept"), "application/vnd.github.v3+json");
}

TEST_F(HttpClientTest, HeadersByNameInAnyCaseAndTheBodyAsText) {
  auto response = http_->get(request("/json"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ((*response)->status(), 200);
  EXPECT_EQ((*response)->header("CONTENT-TYPE"), "application/json");
  // Of two headers with the same name the later one is returned, and a name that was not sent
  // gives nullopt instead of an empty string.
  EXPECT_EQ((*response)->header("x-thing"), "second");
  EXPECT_EQ((*response)->header("missing"), std::nullopt);
  auto text = (*response)->read_text(1024);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "{\"tag_name\":\"v1.0\"}");
}

TEST_F(HttpClientTest, TextOverTheLimitOrNotUtf8Fails) {
  auto response = http_->get(request("/json"));
  ASSERT_TRUE(response);
  // The body has 19 bytes. Going over the limit is an error, not a cut-off text, and the message
  // names the limit.
  auto text = (*response)->read_text(5);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "response body is larger than 5 bytes");

  response = http_->get(request("/latin1"));
  ASSERT_TRUE(response);
  text = (*response)->read_text(1024);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "response body is not valid UTF-8 (invalid byte at index 3)");
}

TEST_F(HttpClientTest, ErrorStatusNamesTheAddress) {
  auto response = http_->get(request("/server-error"));
  // A status of 500 already fails get, so there is no response object to read the body from.
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), server_.base_url() + "/server-error: status code 500");
}

TEST_F(HttpClientTest, FollowsFiveRedirectsButNotSix) {
  auto response = http_->get(request("/hop/5"));
  ASSERT_TRUE(response) << response.error();
  // After redirects url() gives the address that answered, not the one requested.
  EXPECT_EQ((*response)->url(), server_.base_url() + "/hop/0");
  EXPECT_EQ(*(*response)->read_text(100), "arrived");

  // /hop/6 would need a sixth redirect, so get fails before "arrived" can be reached.
  auto too_far = http_->get(request("/hop/6"));
  ASSERT_FALSE(too_far);
  EXPECT_EQ(too_far.error(), "Maximum (5) redirects followed");
}

TEST_F(HttpClientTest, RefusedConnectionAnswersTheTransportError) {
  // A port that was free a moment ago and has no listener now.
  std::string base;
  {
    LocalHttpServer closed([](const HttpRequestSeen&, HttpConnection&) {});
    base = closed.base_url();
  }
  auto response = http_->get(HttpRequest{base + "/", {}});
  ASSERT_FALSE(response);
  // Just the start of the text is compared, because the port differs from run to run.
  EXPECT_TRUE(response.error().starts_with("Failed to connect to 127.0.0.1 port ")) << response.error();
}

TEST_F(HttpClientTest, StalledTransferFailsAfterItsTimeOut) {
  HttpRequest stalled_head = request("/stall-head");
  // The server never sends a byte on this path, so a short time out cannot cut off a valid answer
  // and keeps the test quick.
  stalled_head.stall_timeout = std::chrono::milliseconds(200);
  auto no_head = http_->get(stalled_head);
  ASSERT_FALSE(no_head);
  EXPECT_EQ(no_head.error(), "Transfer stalled: no data received for 200 ms");

  // Here the head and the first bytes must come within the time out, on a loaded machine too:
  // the server's thread answers when it gets round to it.
  HttpRequest stalled_body = request("/stall-body");
  stalled_body.stall_timeout = std::chrono::seconds(5);
  // get returns once the head is there, without waiting for the whole body. A stall in the body
  // therefore shows up in read, not here.
  auto response = http_->get(stalled_body);
  ASSERT_TRUE(response) << response.error();
  char buffer[64];
  // read hands over what has arrived, here 10 bytes, and does not wait until the 64-byte buffer is
  // full. The stall is reported by the next read.
  auto first = (*response)->read(buffer);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(std::string(buffer, *first), "0123456789");  // what came before the stall
  auto second = (*response)->read(buffer);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Transfer stalled: no data received for 5 seconds");
}

}  // namespace
}  // namespace vorblant::platform
