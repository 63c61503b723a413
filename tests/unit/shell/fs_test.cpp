/*
 * Builds a small folder tree with links in a scratch folder, resolves the application's file scope
 * against it and calls FsService by command name to see which paths are answered and which are
 * refused. Answers come through a callback that may run on another thread; ask waits for it on a
 * future, and call and text are built on ask. SetUp has to resolve the scope before the service
 * exists, so each test starts with a fresh tree and service.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "../test_scopes.hpp"
#include "shell/context.hpp"
#include "shell/fs_service.hpp"

namespace vorblant::shell {
namespace {

namespace fs = std::filesystem;

class FsScopeTest : public ::testing::Test {
 protected:
  // The tree has a file inside home and one outside, a link escape that leads out and a link
  // alias.txt that stays in. This is done in SetUp because ASSERT_TRUE returns from its function,
  // which a constructor does not allow.
  void SetUp() override {
    root_ = scratch_.path();
    home_ = root_ / "home";
    fs::create_directories(home_ / "docs");
    fs::create_directories(root_ / "outside");
    write(home_ / "docs" / "note.txt", "inside");
    write(root_ / "outside" / "secret.txt", "secret");
    fs::create_symlink(root_ / "outside", home_ / "escape");
    fs::create_symlink(home_ / "docs" / "note.txt", home_ / "alias.txt");

    // Only the base folders are scratch ones; the scope rules come from the application's own
    // context.
    ScopeFolders folders;
    folders.home = home_;
    folders.app_data = root_ / "data" / "com.morvek.vorblant-desktop";
    auto scope = FsScope::resolve(generate_context(compiled_in_assets()).fs_scope, folders);
    ASSERT_TRUE(scope.ok()) << scope.error();
    service_.emplace(std::move(*scope));
  }

  // The stream is a temporary, so the file is written and closed by the end of the statement,
  // before anything reads it.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  // The one answer of a call, which may come from another thread.
  Result<Answer> ask(const std::string& command, const nlohmann::json& args) {
    // Shared with the callback, so the promise lives until the answer is set, on whichever thread
    // that happens. A second answer would throw, and a missing one would leave get waiting.
    auto answer = std::make_shared<std::promise<Result<Answer>>>();
    auto got = answer->get_future();
    service_->call(command, args, [answer](Result<Answer> r) { answer->set_value(std::move(r)); });
    return got.get();
  }
  Result<Answer> call(const char* command, const std::string& path) { return ask(command, {{"path", path}}); }
  std::string text(const std::string& path) {
    auto r = call("read_text_file", path);
    // The answer is a JSON string literal; parsing it takes off the quotes and escapes.
    return r ? nlohmann::json::parse(std::get<JsonText>(*r).text).get<std::string>() : "ERROR " + r.error();
  }

  test::TempDir scratch_;
  fs::path root_, home_;
  std::optional<FsService> service_;
};

TEST_F(FsScopeTest, ReadsInsideTheScope) {
  EXPECT_EQ(text((home_ / "docs/note.txt").string()), "inside");
  // The folder sub does not exist, so the system would refuse this spelling; it works only if the
  // dots are resolved by name first.
  EXPECT_EQ(text((home_ / "docs/./sub/../note.txt").string()), "inside");
  EXPECT_EQ(text((home_ / "alias.txt").string()), "inside");  // a link that stays inside
  auto bytes = call("read_file", (home_ / "docs/note.txt").string());
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::get<Bytes>(*bytes).data, "inside");
  auto listing = call("read_dir", home_.string());  // the scope's own folder
  ASSERT_TRUE(listing.ok()) << listing.error();
  // The entries are docs, escape and alias.txt: a link is listed even when it leads out of the
  // scope.
  EXPECT_EQ(std::get<nlohmann::json>(*listing).size(), 3u);
}

TEST_F(FsScopeTest, NoSpellingOfAPathLeavesTheScope) {
  const fs::path secret = root_ / "outside" / "secret.txt";
  const std::string cases[] = {
      secret.string(),                                          // plainly outside
      (home_ / ".." / "outside" / "secret.txt").string(),       // ".."
      (home_ / "docs" / ".." / ".." / "outside/secret.txt").string(),
      (home_ / "escape" / "secret.txt").string(),               // through a link
      (home_ / "missing" / ".." / "escape" / "secret.txt").string(),  // a link behind a missing folder
      (home_ / "escape").string(),
      "/etc/passwd",
  };
  for (const auto& path : cases) {
    // The commands exists and stat must refuse as well, or a page could learn which files lie
    // outside.
    for (const char* command : {"read_text_file", "read_file", "exists", "stat", "read_dir"}) {
      auto r = call(command, path);
      ASSERT_FALSE(r.ok()) << command << " " << path;
      EXPECT_TRUE(r.error().starts_with("forbidden path: ")) << r.error();
    }
  }
}

TEST_F(FsScopeTest, EncodedSeparatorsAndOddInputsStayLiteral) {
  // "%2e%2e%2f" is a file name here, not a way up: inside the scope and simply missing.
  auto encoded = call("read_text_file", (home_ / "%2e%2e%2foutside%2fsecret.txt").string());
  ASSERT_FALSE(encoded.ok());
  EXPECT_FALSE(encoded.error().starts_with("forbidden path")) << encoded.error();
  EXPECT_FALSE(call("read_text_file", "docs/note.txt").ok());  // relative
  // The length is spelled out because the text would otherwise end at the NUL: 11 characters of
  // path, the NUL and the x make 13.
  EXPECT_FALSE(call("read_text_file", std::string("/etc/passwd\0x", 13)).ok());
  EXPECT_FALSE(ask("read_text_file", {{"path", 5}}).ok());
  EXPECT_FALSE(ask("read_text_file", nlohmann::json::object()).ok());
}

TEST_F(FsScopeTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  // The calls run on the program's main thread: a read that waited for a writer would freeze
  // every window.
  const fs::path fifo = home_ / "docs" / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* command : {"read_text_file", "read_file"}) {
    // Reads on a thread of its own, so that a blocked read shows up as a timeout instead of
    // hanging the test here.
    auto read = std::async(std::launch::async, [&] { return call(command, fifo.string()); });
    if (read.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      // Without a writer the stuck thread would never finish, and the future returned by
      // std::async waits for its thread when it is destroyed.
      int writer = ::open(fifo.c_str(), O_WRONLY);  // lets the stuck read end
      ::close(writer);
      FAIL() << command << " waited for a writer";
    }
    auto r = read.get();
    ASSERT_FALSE(r.ok()) << command;
    EXPECT_EQ(r.error(), "not a regular file: " + fifo.string());
  }
  // Only reading is refused: stat still describes the FIFO and reports that it is no regular file.
  auto st = call("stat", fifo.string());
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_FALSE(std::get<nlohmann::json>(*st)["isFile"].get<bool>());
}

TEST_F(FsScopeTest, LstatSeesTheLinkButNotThroughIt) {
  auto link = call("lstat", (home_ / "escape").string());
  ASSERT_TRUE(link.ok()) << link.error();
  EXPECT_TRUE(std::get<nlohmann::json>(*link)["isSymlink"].get<bool>());
  // The link itself lies in home, but this path runs through it, and its parent folder is really
  // the one outside.
  EXPECT_FALSE(call("lstat", (home_ / "escape" / "secret.txt").string()).ok());
}

TEST_F(FsScopeTest, WritingIsNotAServiceCommandAndFoldersOnlyInside) {
  for (const char* command : {"write_file", "write_text_file", "remove", "rename", "truncate"}) {
    // The path is inside the scope, so the refusal is due to the command and not to where it
    // points.
    auto r = ask(command, {{"path", (home_ / "docs/note.txt").string()}, {"data", "x"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kNotSupported);
  }
  EXPECT_EQ(text((home_ / "docs/note.txt").string()), "inside");

  EXPECT_TRUE(ask("mkdir", {{"path", (home_ / "new/deeper").string()}, {"recursive", true}}).ok());
  EXPECT_TRUE(fs::is_directory(home_ / "new/deeper"));
  EXPECT_FALSE(call("mkdir", (home_ / "escape" / "planted").string()).ok());
  // Looks at the link's target, since that is where the folder would have turned up.
  EXPECT_FALSE(fs::exists(root_ / "outside" / "planted"));
}

}  // namespace
}  // namespace vorblant::shell
