// The command channel's request format and the events waiting for the pages to collect them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_nesting.hpp"
#include "shell/app_protocol.hpp"
#include "shell/event_channels.hpp"

namespace vorblant::shell {
namespace {

TEST(CallArguments, ComeFromTheAddressAndNeverFromABody) {
  struct Case {
    const char* what;
    std::string uri;
    bool declares_body;
    std::optional<std::string> arguments;  // none: refused
  };
  const Case cases[] = {
      {"no query", "ipc://localhost/get_recording_state", false, ""},
      {"empty query", "ipc://localhost/get_recording_state?", false, ""},
      {"encoded object", "ipc://localhost/set_audio_input?%7B%22deviceName%22%3A%22Mikro%C3%A4%22%7D", false,
       R"({"deviceName":"Mikroä"})"},
      {"fragment dropped", "ipc://localhost/x?%7B%7D#%7B%22a%22%3A1%7D", false, "{}"},
      {"plus stays a plus", "ipc://localhost/x?a+b", false, "a+b"},
      {"a body with a type (text, form, search parameters, typed blob)", "ipc://localhost/x?%7B%7D", true,
       std::nullopt},
      {"a body without arguments", "ipc://localhost/x", true, std::nullopt},
      {"broken escape", "ipc://localhost/x?%7", false, std::nullopt},
      {"NUL", "ipc://localhost/x?%00", false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = call_arguments(c.uri, c.declares_body);
    if (c.arguments) {
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
      EXPECT_TRUE(*got == *c.arguments) << c.what;
    } else {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_TRUE(got.error().starts_with("invalid request: ")) << got.error();
    }
  }
  EXPECT_EQ(call_arguments("ipc://localhost/x", true).error(),
            "invalid request: command arguments belong in the address; a request body is not read");

  std::string at_limit = "ipc://localhost/x?" + std::string(kMaxArgumentsText, 'x');
  auto largest = call_arguments(at_limit, false);
  ASSERT_TRUE(largest.ok()) << largest.error();
  EXPECT_EQ(largest->size(), kMaxArgumentsText);
  at_limit += 'x';
  EXPECT_EQ(call_arguments(at_limit, false).error(), "invalid request: the arguments are larger than 64 MiB");
}

TEST(JsonNesting, CountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string text;
    bool within;  // at most 3 levels
  };
  const Case cases[] = {
      {"[[[]]]", true},
      {"[[[[]]]]", false},
      {R"({"a":{"b":[1]}})", true},
      {R"({"a":{"b":[{}]}})", false},
      {R"(["[[[[[", "{{{{"])", true},           // brackets in strings
      {R"(["\"[[[[", "\\", [[]]])", true},       // escaped quotes and backslashes keep the string state
      {R"(["\\"[[[[]]]]])", false},               // the string ends after an escaped backslash
      {"]]]][[[", true},                          // unbalanced text is the reader's business
      {"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::check_json_nesting(c.text, 3).ok(), c.within) << c.text;
  }
  EXPECT_EQ(platform::check_json_nesting(std::string(129, '['), 128).error(), "JSON nested deeper than 128 levels");
  EXPECT_TRUE(platform::check_json_nesting(std::string(128, '{'), 128).ok());
}

class EventChannelsTest : public ::testing::Test {
 protected:
  // Opens a collect call on the channel; its answer lands in `answers` under the channel.
  void collect(const std::string& channel) {
    channels_.collect(channel, [this, channel](Result<Answer> r) {
      answers_.push_back(channel + " " + (r ? std::get<nlohmann::json>(*r).dump() : "error: " + r.error()));
    });
  }
  EventChannels channels_;
  std::vector<std::string> answers_;
};

TEST_F(EventChannelsTest, EachChannelGetsItsOwnListenersOnceItCollects) {
  channels_.listen(1, "transcribe-status", "top");
  channels_.listen(2, "transcribe-status", "top");
  channels_.listen(3, "transcribe-status", "frame");
  channels_.listen(4, "transcript-saved", "top");
  channels_.deliver("transcribe-status", "Transkribiere…");
  EXPECT_TRUE(answers_.empty()) << "nothing is answered before the page collects";
  collect("top");
  collect("frame");
  EXPECT_EQ(answers_, (std::vector<std::string>{
                          R"(top [{"event":"transcribe-status","ids":[1,2],"payload":"Transkribiere…"}])",
                          R"(frame [{"event":"transcribe-status","ids":[3],"payload":"Transkribiere…"}])"}));
  // A waiting call is answered by the next event; an event nobody listens to is dropped.
  answers_.clear();
  collect("top");
  channels_.deliver("model-download-progress", 5);
  EXPECT_TRUE(answers_.empty());
  channels_.unlisten(1);
  channels_.deliver("transcribe-status", nullptr);
  EXPECT_EQ(answers_, (std::vector<std::string>{R"(top [{"event":"transcribe-status","ids":[2],"payload":null}])"}));
}

TEST_F(EventChannelsTest, ANewDocumentStartsEmptyAndTheOldCallFails) {
  channels_.listen(1, "e", "top");
  collect("top");
  channels_.reset();
  EXPECT_EQ(answers_, std::vector<std::string>{"top error: the page that listened has been replaced"});
  answers_.clear();
  channels_.deliver("e", 1);
  collect("top");
  EXPECT_TRUE(answers_.empty()) << "the old document's listener heard an event of the new one";
}

TEST_F(EventChannelsTest, ASecondCallTakesThePlaceOfTheFirst) {
  channels_.listen(1, "e", "top");
  collect("top");
  collect("top");
  EXPECT_EQ(answers_, std::vector<std::string>{"top []"});
  channels_.deliver("e", 2);
  EXPECT_EQ(answers_.back(), R"(top [{"event":"e","ids":[1],"payload":2}])");
}

TEST_F(EventChannelsTest, APageThatNeverCollectsKeepsOnlyTheNewestEvents) {
  channels_.listen(1, "e", "top");
  for (std::size_t i = 0; i < kMaxWaitingEvents + 5; ++i) channels_.deliver("e", i);
  collect("top");
  ASSERT_EQ(answers_.size(), 1u);
  auto batch = nlohmann::json::parse(answers_[0].substr(4));
  ASSERT_EQ(batch.size(), kMaxWaitingEvents);
  EXPECT_EQ(batch.front()["payload"], 5);
  EXPECT_EQ(batch.back()["payload"], kMaxWaitingEvents + 4);
}

TEST(EventChannels, WhatWaitsForAPageThatNeverCollectsHasABound) {
  EventChannels channels(1000);  // bytes of JSON text
  channels.listen(1, "e", "idle");
  channels.listen(2, "e", "busy");
  std::vector<std::size_t> busy_got;
  std::function<void()> collect_busy = [&] {
    channels.collect("busy", [&](Result<Answer> r) { busy_got.push_back(std::get<nlohmann::json>(*r).size()); });
  };
  collect_busy();
  for (int i = 0; i < 5; ++i) {
    channels.deliver("e", std::string(300, 'x'));
    collect_busy();  // a collecting page gets every event, however full the others are
  }
  EXPECT_EQ(busy_got, (std::vector<std::size_t>{1, 1, 1, 1, 1}));
  std::size_t idle_got = 0;
  channels.collect("idle", [&](Result<Answer> r) { idle_got = std::get<nlohmann::json>(*r).size(); });
  EXPECT_EQ(idle_got, 3u) << "three events of about 300 bytes fit into 1000";
}

}  // namespace
}  // namespace vorblant::shell
