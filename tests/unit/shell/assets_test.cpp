/*
 * Checks how the shell turns URIs into answers, first for embedded files and then for page
 * commands. The file tests run serve_asset over the compiled-in table and over a small handmade
 * one, following a request from its URI through lookup and unpacking to status, type and body. The
 * command tests take names from ipc URIs and arguments from request bodies. Both halves insist on
 * the right scheme and host and on valid percent escapes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shell/app_protocol.hpp"
#include "shell/context.hpp"

namespace vorblant::shell {
namespace {

TEST(AppProtocol, ServesEveryEmbeddedFileAsPlainBytesWithItsType) {
  const auto& assets = compiled_in_assets();
  ASSERT_FALSE(assets.files.empty());
  const EmbeddedFile* index = assets.find("/index.html");
  ASSERT_NE(index, nullptr);
  for (const auto& f : assets.files) {
    EXPECT_TRUE(f.compressed) << f.key;
    // Keys start with a slash, so they can be appended to the host directly.
    auto r = serve_asset(assets, "vbapp://localhost" + std::string(f.key));
    ASSERT_EQ(r.status, 200) << f.key;
    // The stored bytes are compressed, so a body of the plain size shows that it was unpacked
    // before being served.
    EXPECT_EQ(r.body.size(), f.plain_size) << f.key;
    EXPECT_EQ(r.content_type, content_type_for(f.key));
  }
  auto page = serve_asset(assets, "vbapp://localhost/index.html");
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  // Every stylesheet and script the page names by absolute path is in the table.
  std::size_t at = 0;
  // The match starts at the equals sign, so at + 2 skips it and the opening quote. For
  // ="/assets/app.css" the reference becomes /assets/app.css, and the search resumes at its
  // closing quote.
  while ((at = page.body.find("=\"/assets/", at)) != std::string::npos) {
    auto end = page.body.find('"', at + 2);
    std::string ref = page.body.substr(at + 2, end - at - 2);
    EXPECT_NE(assets.find(ref), nullptr) << ref;
    at = end;
  }
}

TEST(AppProtocol, PlainBytesEqualTheSourceFiles) {
  // The build embeds its own web build when there is one, the placeholder otherwise.
  for (std::string dir : {std::string(VB_BINARY_DIR) + "/web-dist", std::string(VB_SOURCE_DIR) + "/src/shell/placeholder"}) {
    std::ifstream in(dir + "/index.html", std::ios::binary);
    // A directory without the file is skipped. The first one whose bytes match ends the test, and
    // reaching the end means that neither did.
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    auto r = serve_asset(compiled_in_assets(), "vbapp://localhost/index.html");
    if (r.body == ss.str()) return;
  }
  FAIL() << "the served index.html is neither the web build's nor the placeholder's";
}

TEST(AppProtocol, TableOfRequests) {
  const unsigned char stored[] = {'h', 'i'};
  // Each entry gives key, bytes, stored size, plain size and whether it is compressed. These are
  // stored plain, so the body is "hi" as it stands.
  const EmbeddedFile files[] = {{"/index.html", stored, 2, 2, false},
                                {"/assets/a b.js", stored, 2, 2, false},
                                {"/assets/app.css", stored, 2, 2, false}};
  EmbeddedTable table{files};
  struct Case {
    const char* uri;
    int status;
    const char* type;
  } cases[] = {
      {"vbapp://localhost/index.html", 200, "text/html"},
      {"vbapp://localhost/", 200, "text/html"},
      {"vbapp://localhost", 200, "text/html"},
      {"vbapp://localhost/index.html?x=1#top", 200, "text/html"},
      {"vbapp://localhost/assets/a%20b.js", 200, "text/javascript"},
      {"vbapp://localhost/assets/app.css", 200, "text/css"},
      {"vbapp://localhost/assets/missing.js", 404, ""},
      {"vbapp://localhost/assets/../index.html", 404, ""},
      {"vbapp://localhost/index.html%00", 404, ""},
      {"vbapp://localhost/%zz", 404, ""},
      {"vbapp://evil/index.html", 404, ""},
      {"https://localhost/index.html", 404, ""},
      {"not a uri", 404, ""},
  };
  // An empty path leads to the index page, and query and fragment are ignored. Escapes are decoded
  // before lookup, so %20 finds the key with a space, while a path with .. is not resolved and
  // matches no key.
  for (const auto& c : cases) {
    auto r = serve_asset(table, c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.content_type, c.type) << c.uri;
    if (c.status == 200) {
      EXPECT_EQ(r.body, "hi");
    }
  }
}

TEST(Embedded, DamagedStreamFailsInsteadOfServingGarbage) {
  const unsigned char junk[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
  // Announces 100 plain bytes, but the five stored ones do not unpack to that.
  EmbeddedFile f{"/x", junk, sizeof junk, 100, true};
  EXPECT_FALSE(f.contents().ok());
  // A good stream announced with the wrong size fails too.
  const auto& real = *compiled_in_assets().find("/index.html");
  // A copy, so the shared table keeps its correct size for the other tests.
  EmbeddedFile shorter = real;
  shorter.plain_size -= 1;
  EXPECT_FALSE(shorter.contents().ok());
  // The untouched entry still unpacks, so the changed size alone caused the failure above.
  EXPECT_TRUE(real.contents().ok());
}

TEST(CommandChannel, CommandNamesAndArguments) {
  EXPECT_EQ(*command_from_uri("ipc://localhost/start_recording"), "start_recording");
  // %3A and %7C decode to the colon and the bar of the command name.
  EXPECT_EQ(*command_from_uri("ipc://localhost/plugin%3Aevent%7Clisten"), "plugin:event|listen");
  // Refused are an empty name, a foreign host or scheme, an encoded NUL and an escape cut short.
  for (const char* bad : {"ipc://localhost/", "ipc://localhost", "ipc://other/x", "vbapp://localhost/x",
                          "ipc://localhost/a%00b", "ipc://localhost/%4"}) {
    EXPECT_FALSE(command_from_uri(bad).ok()) << bad;
  }
  EXPECT_EQ(*parse_arguments(""), nlohmann::json::object());
  // An empty body and a JSON null both stand for a command without arguments, so callers get an
  // object either way.
  EXPECT_EQ(*parse_arguments("null"), nlohmann::json::object());
  EXPECT_EQ((*parse_arguments(R"({"wavPath":"/x"})"))["wavPath"], "/x");
  // Valid JSON is not enough: lists, strings and numbers are refused because arguments are looked
  // up by name. A surplus brace and bytes that are not UTF-8 fail as well.
  for (const char* bad : {"{", "[1,2]", "\"text\"", "12", "{\"a\":1}}", "\xff\xfe"}) {
    auto r = parse_arguments(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().starts_with("invalid request: ")) << r.error();
  }
}

}  // namespace
}  // namespace vorblant::shell
