/*
 * Drives Bridge::call with a command name, a JSON body and a caller, against a fake host that
 * records what reaches it. Commands that answer at once go through the fixture's call helper;
 * dialogs and collect calls stay open until a test invokes the callback the host has kept. A
 * refused call is judged twice, by its error text and by the records of host and handler staying
 * empty. The last two tests use the argument parsers directly, without a bridge.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "build_config.hpp"
#include "shell/args.hpp"
#include "shell/bridge.hpp"

namespace vorblant::shell {
namespace {

// Plays the program behind the bridge. Most requests are appended to lists, so an empty list
// proves that nothing arrived. Just one dialog callback and one collect callback are kept, and a
// later request replaces the earlier one, so a test has to answer the first before it opens the
// next.
struct FakeHost : BridgeHost {
  std::vector<std::pair<std::string, std::uint64_t>> listened;
  std::vector<std::string> emitted, payloads, opened, clipboard, collecting;
  // Makes listen fail after it has recorded the request, so the list holds refused listens too.
  bool refuse_listens = false;
  std::optional<DialogRequest> dialog;
  // Kept instead of invoked, which leaves the page's call unanswered until the test supplies a
  // result.
  AnswerFn dialog_done, collected;

  Result<void> listen(const Caller&, const std::string& event, std::uint64_t id, const std::string& channel) override {
    // Event and channel become one text: event x on channel c1 is recorded as x@c1, beside its
    // handler id.
    listened.emplace_back(event + "@" + channel, id);
    if (refuse_listens) return err("a page may hold at most 256 event listeners");
    return {};
  }
  void unlisten(const Caller&, std::uint64_t) override {}
  void collect(const Caller&, const std::string& channel, AnswerFn done) override {
    collecting.push_back(channel);
    collected = std::move(done);
  }
  Result<void> emit(const std::string& event, PayloadText payload, const std::optional<std::string>& w) override {
    // An emit without a target window is marked with a star: event x gives x@*, while the same
    // event sent to app gives x@app.
    emitted.push_back(event + "@" + w.value_or("*"));
    payloads.push_back(*payload);
    return {};
  }
  void show_dialog(const Caller&, DialogRequest r, AnswerFn done) override {
    dialog = r;
    dialog_done = std::move(done);
  }
  Result<void> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return {};
  }
  Result<void> write_clipboard(const std::string& text) override {
    clipboard.push_back(text);
    return {};
  }
  std::shared_ptr<AppHandle> app() override { return nullptr; }
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest()
      : ctx_(generate_context(compiled_in_assets())),
        bridge_(ctx_, host_, Services{.shell = true, .dialog = true},
                [this](CommandCall& call) {
                  // Returning false leaves the command unclaimed; the bridge then answers that it
                  // was not found.
                  if (call.name != "echo") return false;
                  // The label comes from the Caller given to the bridge, not from the JSON body.
                  seen_.push_back(call.window_label);
                  call.reply(call.args);
                  return true;
                }) {}

  // The answer of one call from the local pages (or the given caller).
  Result<Answer> call(const std::string& command, std::string_view body = "{}",
                      Caller caller = {"main", "vbapp://localhost", 1}) {
    // The callback writes to this local by reference, so the helper suits only calls that are
    // answered before bridge_.call returns. A callback that the host keeps would later write to a
    // variable that is gone; tests of open dialogs and polls therefore hold an optional of their
    // own.
    std::optional<Result<Answer>> got;
    bridge_.call(caller, command, body, [&](Result<Answer> r) { got.emplace(std::move(r)); });
    if (!got) return err("<no answer yet>");
    return std::move(*got);
  }
  // Success becomes a text as well, so an unexpected success fails the comparison readably instead
  // of reading an error that is not there.
  static std::string error_of(const Result<Answer>& r) { return r ? "<ok>" : r.error(); }

  Context ctx_;
  FakeHost host_;
  std::vector<std::string> seen_;
  // Declared last, so that the host and the list its handler writes to exist before the bridge and
  // are destroyed after it.
  Bridge bridge_;
};

TEST_F(BridgeTest, OwnCommandsReachTheHandlerWithTheEnginesWindow) {
  auto r = call("echo", R"({"deviceName":"Mic"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(std::get<nlohmann::json>(*r)["deviceName"], "Mic");
  EXPECT_EQ(seen_, std::vector<std::string>{"main"});
  EXPECT_EQ(error_of(call("list_audio_input")), "Command list_audio_input not found");
}

TEST_F(BridgeTest, RefusedCallsNeverReachACommand) {
  // Each caller pairs a window with an origin that does not belong to it: a foreign one and the
  // local one in app, then null and an empty origin in main. The local origin alone is thus not
  // enough; the window must match too.
  const Caller intruders[] = {{"app", "https://evil.example", 2}, {"app", "vbapp://localhost", 2},
                              {"main", "null", 1}, {"main", "", 1}};
  for (const auto& who : intruders) {
    for (const char* command : {"echo", "plugin:shell|open", "plugin:dialog|confirm", "plugin:event|listen",
                                "plugin:event|poll", "plugin:clipboard-manager|write_text"}) {
      // One body carries the arguments of all six commands, so a refusal cannot be put down to a
      // missing key.
      auto r = call(command, R"({"path":"https://x.example","message":"m","event":"e","handler":1,"channel":"c",)"
                             R"("text":"t"})", who);
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find("is not allowed"), std::string::npos) << r.error();
    }
  }
  // The error text alone would not show that nothing ran, so the handler's and the host's records
  // are checked as well.
  EXPECT_TRUE(seen_.empty());
  EXPECT_TRUE(host_.opened.empty());
  EXPECT_FALSE(host_.dialog.has_value());
  EXPECT_TRUE(host_.listened.empty());
  EXPECT_TRUE(host_.collecting.empty());
  EXPECT_TRUE(host_.clipboard.empty());
}

TEST_F(BridgeTest, MalformedRequestsFailWithoutRunningAnything) {
  // The body must be valid JSON and also an object at its top level: the array and the bare string
  // are well-formed but refused all the same.
  for (const char* body : {"{", "[]", "\"x\"", "{\"a\":}"}) {
    auto r = call("echo", body);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("invalid request")) << r.error();
  }
  EXPECT_TRUE(seen_.empty());
  // This body lacks a channel too, yet the error names event, so the event name is checked first.
  // The 29 characters reach just past the argument's name.
  EXPECT_EQ(error_of(call("plugin:event|listen", R"({"event":"a b","handler":1})")).substr(0, 29),
            "invalid args `event` for comm");
  // Handler ids are unsigned; a negative number has to be refused, not wrapped round to a huge id.
  EXPECT_FALSE(call("plugin:event|listen", R"({"event":"ok","handler":-1,"channel":"c"})").ok());
  // These are JSON fragments pasted into the body as they stand, which lets the list hold the
  // number 7 beside the strings.
  for (const char* channel : {R"("")", R"("a-b")", R"(7)", R"("xä")"}) {
    auto listen = call("plugin:event|listen", std::string(R"({"event":"ok","handler":1,"channel":)") + channel + "}");
    EXPECT_EQ(error_of(listen).substr(0, 31), "invalid args `channel` for comm") << channel;
  }
  EXPECT_FALSE(call("plugin:event|listen", R"({"event":"ok","handler":1})").ok());
  EXPECT_FALSE(call("plugin:event|poll", "{}").ok());
  EXPECT_TRUE(host_.listened.empty());
  EXPECT_TRUE(host_.collecting.empty());
}

TEST_F(BridgeTest, ArgumentsNestedDeeperThanTheLimitAreRefusedBeforeTheyAreRead) {
  // The outer object is a level of its own, so the payload gets one pair of brackets fewer:
  // nested(128) is the object and 127 arrays, which is exactly the limit.
  auto nested = [](std::size_t levels) {
    return R"({"event":"x","payload":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(call("plugin:event|emit", nested(128)).ok());
  // 129 checks the edge, while 100000 is deep enough for a recursive reader to run out of stack.
  for (std::size_t levels : {129u, 100000u}) {
    EXPECT_EQ(error_of(call("plugin:event|emit", nested(levels))),
              "invalid request: the arguments are JSON nested deeper than 128 levels")
        << levels;
  }
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(call("plugin:event|emit", R"({"event":"x","payload":")" + std::string(1000, '[') + R"("})").ok());
  // The two entries are the emit at the limit and the one with brackets in its text; the refused
  // calls left none.
  EXPECT_EQ(host_.emitted, (std::vector<std::string>{"x@*", "x@*"}));
}

TEST_F(BridgeTest, EventsAreCollectedWhereTheyMayBeListenedTo) {
  const Caller hosted{"app", "https://" + std::string(build_config::kAppHost), 2};
  for (const Caller& page : {Caller{"main", "vbapp://localhost", 1}, hosted}) {
    ASSERT_TRUE(call("plugin:event|listen", R"({"event":"transcribe-status","handler":5,"channel":"ab12"})", page).ok());
    std::optional<Result<Answer>> got;
    // Calls the bridge directly because the answer comes after this statement has returned.
    bridge_.call(page, "plugin:event|poll", R"({"channel":"ab12"})", [&](Result<Answer> r) { got.emplace(std::move(r)); });
    EXPECT_FALSE(got.has_value()) << "a collect call waits for the host to answer";
    host_.collected(Answer{nlohmann::json::array()});
    ASSERT_TRUE(got.has_value() && got->ok());
  }
  EXPECT_EQ(host_.collecting, (std::vector<std::string>{"ab12", "ab12"}));
  // A poll stays open with its whole address: large arguments are refused before it opens.
  const std::string padded = R"({"channel":"ab12","x":")" + std::string(kMaxPollArguments, 'x') + R"("})";
  // The filler alone is kMaxPollArguments bytes long, so the keys and quotes around it push the
  // body over the limit.
  EXPECT_EQ(error_of(call("plugin:event|poll", padded, hosted)),
            "invalid request: the arguments of plugin:event|poll are larger than 1024 bytes");
  // Still two, one for each page of the loop: the oversized poll did not get to the host.
  EXPECT_EQ(host_.collecting.size(), 2u);
  EXPECT_EQ(host_.listened.size(), 2u);
  EXPECT_EQ(host_.listened.at(0).first, "transcribe-status@ab12");
}

TEST_F(BridgeTest, OnlyTheHostedPagesWriteTheClipboard) {
  const Caller hosted{"app", "https://" + std::string(build_config::kAppHost), 2};
  EXPECT_TRUE(call("plugin:clipboard-manager|write_text", R"({"text":"Hallo Welt"})", hosted).ok());
  EXPECT_FALSE(call("plugin:clipboard-manager|write_text", R"({"text":"x"})").ok());  // the local pages
  // Coming from the right page is not enough: the text must be a string, and reading the clipboard
  // fails even there.
  EXPECT_FALSE(call("plugin:clipboard-manager|write_text", R"({"text":3})", hosted).ok());
  EXPECT_FALSE(call("plugin:clipboard-manager|read_text", "{}", hosted).ok());
  EXPECT_EQ(host_.clipboard, std::vector<std::string>{"Hallo Welt"});
}

TEST_F(BridgeTest, FrameworkServices) {
  EXPECT_EQ(std::get<nlohmann::json>(*call("plugin:app|name")), "Vorblant");
  EXPECT_EQ(std::get<nlohmann::json>(*call("plugin:app|version")), "0.3.0");
  EXPECT_EQ(std::get<nlohmann::json>(*call("plugin:app|identifier")), "com.morvek.vorblant-desktop");
  for (const char* granted : {"plugin:window|inner_size", "plugin:menu|new", "plugin:tray|new",
                              "plugin:path|join", "plugin:app|bundle_type", "plugin:image|new"}) {
    // With an empty object as body these commands give the platform answer, not a complaint about
    // arguments and not the error of an unknown command.
    EXPECT_EQ(error_of(call(granted)), "not supported on this platform") << granted;
  }
  ASSERT_TRUE(call("plugin:event|listen", R"({"event":"model-download-progress","handler":7,"channel":"c1"})").ok());
  EXPECT_EQ(host_.listened.at(0), (std::pair<std::string, std::uint64_t>{"model-download-progress@c1", 7}));
  ASSERT_TRUE(call("plugin:event|emit_to", R"({"event":"x","target":"app","payload":1})").ok());
  EXPECT_EQ(host_.emitted, std::vector<std::string>{"x@app"});
  // The payload goes on as the text that pages get; a missing one is null.
  ASSERT_TRUE(call("plugin:event|emit", R"({"event":"y","payload":{"b":"Grüße","a":[1,2.5]}})").ok());
  ASSERT_TRUE(call("plugin:event|emit", R"({"event":"z"})").ok());
  EXPECT_EQ(host_.payloads, (std::vector<std::string>{"1", R"({"a":[1,2.5],"b":"Gr\u00fc\u00dfe"})", "null"}));
  // The host's limits reach the page as the call's error.
  host_.refuse_listens = true;
  // The fake refuses however few listeners there are; what counts is that its text arrives
  // unchanged.
  EXPECT_EQ(error_of(call("plugin:event|listen", R"({"event":"x","handler":8,"channel":"c1"})")),
            "a page may hold at most 256 event listeners");
  // Event names are short: a listener keeps its name as long as the page lives.
  const std::string longest(kMaxEventName, 'e');
  // The limit is inclusive: kMaxEventName letters pass, and the extra e before the closing quote
  // in the next call is one too many.
  EXPECT_TRUE(call("plugin:event|emit", R"({"event":")" + longest + R"("})").ok());
  EXPECT_EQ(error_of(call("plugin:event|emit", R"({"event":")" + longest + R"(e"})")),
            "invalid args `event` for command `plugin:event|emit`: event names hold 1 to 256 letters, digits, -, "
            "/, : and _");
  // A service that start-up did not register is unknown.
  Bridge bare(ctx_, host_, Services{}, nullptr);
  // The second bridge has default services and a null handler, so nobody can claim the command and
  // the bridge itself has to answer.
  std::string text;
  bare.call({"main", "vbapp://localhost", 1}, "plugin:fs|exists", R"({"path":"/"})",
            [&](Result<Answer> r) { text = r ? "" : r.error(); });
  EXPECT_EQ(text, "Command plugin:fs|exists not found");
}

TEST_F(BridgeTest, ShellOpensOnlyWebAndMailAddresses) {
  // The last address shows that the scheme is matched without regard to case.
  for (const char* ok : {"https://example.org/x", "http://example.org", "mailto:a@example.org", "HTTPS://EXAMPLE.ORG"}) {
    EXPECT_TRUE(call("plugin:shell|open", nlohmann::json{{"path", ok}}.dump()).ok()) << ok;
  }
  // Among other schemes and plain paths stand near misses: https without slashes, http without a
  // host, an address with a space and mailto without a recipient.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "https:evil", "http://",
                          "ftp://example.org", "https://example.org/a b", "mailto:", "sh -c id"}) {
    EXPECT_FALSE(call("plugin:shell|open", nlohmann::json{{"path", bad}}.dump()).ok()) << bad;
  }
  // The address is of an accepted kind; it is the extra key that makes the call fail.
  EXPECT_FALSE(call("plugin:shell|open", R"({"path":"https://example.org","with":"firefox"})").ok());
  EXPECT_EQ(host_.opened.size(), 4u);
}

TEST_F(BridgeTest, DialogsAnswerLater) {
  std::optional<Result<Answer>> got;
  bridge_.call({"main", "vbapp://localhost", 1}, "plugin:dialog|confirm", R"({"message":"Sicher?","kind":"warning"})",
               [&](Result<Answer> r) { got.emplace(std::move(r)); });
  ASSERT_TRUE(host_.dialog.has_value());
  EXPECT_FALSE(got.has_value());
  EXPECT_EQ(host_.dialog->kind, DialogRequest::Kind::Confirm);
  EXPECT_EQ(host_.dialog->level, DialogRequest::Level::Warning);
  // Stands for the user's choice in the dialog; only now does the page's call complete.
  host_.dialog_done(Answer{nlohmann::json(true)});
  ASSERT_TRUE(got.has_value() && got->ok());
  EXPECT_EQ(std::get<nlohmann::json>(**got), true);

  // These fail while their options are parsed and so answer at once, which is why the call helper
  // will do: no message, an unknown kind, and a filter without extensions.
  EXPECT_FALSE(call("plugin:dialog|message", R"({"title":"no message"})").ok());
  EXPECT_FALSE(call("plugin:dialog|message", R"({"message":"m","kind":"loud"})").ok());
  EXPECT_FALSE(call("plugin:dialog|open", R"({"filters":[{"name":"x"}]})").ok());
}

TEST(DialogRequest, FileChooserOptions) {
  auto r = parse_dialog_request("open", {{"multiple", true}, {"directory", false}, {"defaultPath", "/tmp"},
                                         {"filters", {{{"name", "Audio"}, {"extensions", {"wav", "mp3"}}}}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->multiple);
  EXPECT_EQ(r->default_path, "/tmp");
  ASSERT_EQ(r->filters.size(), 1u);
  EXPECT_EQ(r->filters[0].extensions, (std::vector<std::string>{"wav", "mp3"}));
  // The option is no error for save, it just has no effect: parsing succeeds and the flag stays
  // false.
  auto save = parse_dialog_request("save", {{"multiple", true}});
  ASSERT_TRUE(save.ok());
  EXPECT_FALSE(save->multiple);  // one path to save to
}

TEST(Arguments, TextsNameTheCommandAndTheKey) {
  const nlohmann::json args = {{"path", 3}, {"flag", "yes"}, {"none", nullptr}};
  EXPECT_EQ(text_arg("plugin:fs|exists", args, "missing").error(),
            "invalid args `missing` for command `plugin:fs|exists`: command plugin:fs|exists missing required key missing");
  EXPECT_EQ(text_arg("plugin:fs|exists", args, "path").error(),
            "invalid args `path` for command `plugin:fs|exists`: invalid type: integer `3`, expected a string");
  // Null is where the two text readers differ: the required one fails, the optional one succeeds
  // without a value. A number is refused by both.
  EXPECT_FALSE(text_arg("c", args, "none").ok());
  EXPECT_FALSE(optional_text_arg("c", args, "none")->has_value());
  EXPECT_FALSE(optional_text_arg("c", args, "path").ok());
  EXPECT_EQ(flag_arg("c", args, "flag", false).error(),
            "invalid args `flag` for command `c`: invalid type: string, expected a boolean");
  // The default stands in for an absent key only; in the check before, a value of the wrong type
  // failed although a default was given.
  EXPECT_TRUE(*flag_arg("c", args, "absent", true));
}

}  // namespace
}  // namespace vorblant::shell
