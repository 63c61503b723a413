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
  // A missing and an empty query both give an empty text, not an empty object. Escapes are decoded
  // to bytes, so %C3%A4 becomes ä, and a plus is not turned into a space as form decoding would
  // do. A declared body refuses the request even when the address carries good arguments.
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
    // An empty text is a success and an absent one a refusal, so the optional itself is tested,
    // not its content.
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

  // The limit is inclusive: kMaxArgumentsText plain characters pass, and the one appended below is
  // refused.
  std::string at_limit = "ipc://localhost/x?" + std::string(kMaxArgumentsText, 'x');
  auto largest = call_arguments(at_limit, false);
  ASSERT_TRUE(largest.ok()) << largest.error();
  EXPECT_EQ(largest->size(), kMaxArgumentsText);
  at_limit += 'x';
  EXPECT_EQ(call_arguments(at_limit, false).error(), "invalid request: the arguments are larger than 1 MiB");
  // Escapes are three characters for a byte: longer text is refused before it is decoded.
  std::string escaped = "ipc://localhost/x?" + std::string(3 * kMaxArgumentsText + 1, '%');
  // A run of percent signs is no valid escape, so getting the size error here shows that the
  // length is checked before any decoding.
  EXPECT_EQ(call_arguments(escaped, false).error(), "invalid request: the arguments are larger than 1 MiB");
  std::string escaped_at_limit = "ipc://localhost/x?";
  for (std::size_t i = 0; i < kMaxArgumentsText; ++i) escaped_at_limit += "%C3";
  // Three times the limit in characters decodes to exactly the limit in bytes and is accepted. A
  // lone C3 byte is not valid UTF-8, so this also shows that the function does not check the
  // encoding.
  EXPECT_EQ(call_arguments(escaped_at_limit, false)->size(), kMaxArgumentsText);
}

TEST(JsonNesting, CountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string text;
    bool within;  // at most 3 levels
  };
  // Objects and arrays count alike: two objects around an array make 3 levels and pass, and an
  // empty object inside that array is the fourth. In the unbalanced row closing brackets come
  // first; an unsigned count that wrapped below zero there would call the text too deep.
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
  // The brackets are never closed, so the depth is judged from the text alone, without a parse.
  EXPECT_EQ(platform::check_json_nesting(std::string(129, '['), 128).error(), "JSON nested deeper than 128 levels");
  EXPECT_TRUE(platform::check_json_nesting(std::string(128, '{'), 128).ok());
}

// The list an answer of a collect call holds.
nlohmann::json batch_of(const Answer& answer) {
  // The answer may be JSON already written as text or a parsed value; parsing the text lets tests
  // compare both alike. An answer of another kind makes std::get throw.
  if (auto* text = std::get_if<JsonText>(&answer)) return nlohmann::json::parse(text->text);
  return std::get<nlohmann::json>(answer);
}

// Each answer becomes one line of answers_: the channel, a space, then the batch or the error. The
// lines stand in the order in which calls were answered, which may differ from the order in which
// they were made.
class EventChannelsTest : public ::testing::Test {
 protected:
  // Opens a collect call on the channel; its answer lands in `answers` under the channel.
  void collect(const std::string& channel) {
    // The channel is captured by copy because the callback may run in a later deliver or reset,
    // when the parameter no longer exists.
    channels_.collect(channel, [this, channel](Result<Answer> r) {
      answers_.push_back(channel + " " + (r ? batch_of(*r).dump() : "error: " + r.error()));
    });
  }
  void deliver(std::string_view event, const nlohmann::json& payload) {
    channels_.deliver(event, payload_text(payload));
  }
  EventChannels channels_;
  std::vector<std::string> answers_;
};

TEST_F(EventChannelsTest, EachChannelGetsItsOwnListenersOnceItCollects) {
  // Ids 1 and 2 share both event and channel, id 3 has the event on another channel, and id 4 is
  // on the same channel for another event.
  for (auto [id, event, channel] : {std::tuple{1, "transcribe-status", "top"}, {2, "transcribe-status", "top"},
                                    {3, "transcribe-status", "frame"}, {4, "transcript-saved", "top"}}) {
    ASSERT_TRUE(channels_.listen(id, event, channel).ok());
  }
  deliver("transcribe-status", "Transkribiere…");
  EXPECT_TRUE(answers_.empty()) << "nothing is answered before the page collects";
  collect("top");
  collect("frame");
  // Listeners of one channel are grouped into one entry with ids 1 and 2 instead of getting the
  // payload twice; id 4 appears nowhere.
  EXPECT_EQ(answers_, (std::vector<std::string>{
                          R"(top [{"event":"transcribe-status","ids":[1,2],"payload":"Transkribiere…"}])",
                          R"(frame [{"event":"transcribe-status","ids":[3],"payload":"Transkribiere…"}])"}));
  // A waiting call is answered by the next event; an event nobody listens to is dropped.
  answers_.clear();
  collect("top");
  deliver("model-download-progress", 5);
  EXPECT_TRUE(answers_.empty());
  // The listener goes while the collect call is already open, and the batch that answers it names
  // only id 2.
  channels_.unlisten(1);
  deliver("transcribe-status", nullptr);
  EXPECT_EQ(answers_, (std::vector<std::string>{R"(top [{"event":"transcribe-status","ids":[2],"payload":null}])"}));
}

TEST_F(EventChannelsTest, ANewDocumentStartsEmptyAndTheOldCallFails) {
  ASSERT_TRUE(channels_.listen(1, "e", "top").ok());
  collect("top");
  // The collect call is still open here, so reset has to answer it with an error instead of
  // leaving it hanging.
  channels_.reset();
  EXPECT_EQ(answers_, std::vector<std::string>{"top error: the page that listened has been replaced"});
  answers_.clear();
  // The event has the name the old listener waited for. Had reset kept that listener, the collect
  // below would be answered at once.
  deliver("e", 1);
  collect("top");
  EXPECT_TRUE(answers_.empty()) << "the old document's listener heard an event of the new one";
}

TEST_F(EventChannelsTest, ASecondCallTakesThePlaceOfTheFirst) {
  ASSERT_TRUE(channels_.listen(1, "e", "top").ok());
  collect("top");
  // A channel has one open call at a time. The first is answered with an empty list, not an error,
  // and the event delivered next goes to the second.
  collect("top");
  EXPECT_EQ(answers_, std::vector<std::string>{"top []"});
  deliver("e", 2);
  EXPECT_EQ(answers_.back(), R"(top [{"event":"e","ids":[1],"payload":2}])");
}

TEST_F(EventChannelsTest, APageThatNeverCollectsKeepsOnlyTheNewestEvents) {
  ASSERT_TRUE(channels_.listen(1, "e", "top").ok());
  // Payloads run from 0 to kMaxWaitingEvents + 4. The five oldest, 0 to 4, have to make way, so
  // the batch begins with 5.
  for (std::size_t i = 0; i < kMaxWaitingEvents + 5; ++i) deliver("e", i);
  collect("top");
  ASSERT_EQ(answers_.size(), 1u);
  // Skips the four characters of the channel name and its space, which leaves the JSON list.
  auto batch = nlohmann::json::parse(answers_[0].substr(4));
  ASSERT_EQ(batch.size(), kMaxWaitingEvents);
  EXPECT_EQ(batch.front()["payload"], 5);
  EXPECT_EQ(batch.back()["payload"], kMaxWaitingEvents + 4);
}

TEST_F(EventChannelsTest, ADocumentHasFewChannelsAndListeners) {
  const std::string too_many_channels = "a page may collect events on at most 16 channels";
  const std::string too_many_listeners = "a page may hold at most 256 event listeners";
  // Channels come from listening and from collecting alike; one beyond the limit is refused
  // for both, while the known ones go on working.
  for (std::size_t i = 0; i < kMaxChannels / 2; ++i) ASSERT_TRUE(channels_.listen(i, "e", "l" + std::to_string(i)).ok());
  // The rest of the channels, so that listens and collects fill the limit together; the
  // subtraction keeps the sum right for an odd limit as well.
  for (std::size_t i = 0; i < kMaxChannels - kMaxChannels / 2; ++i) collect("c" + std::to_string(i));
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(channels_.listen(100, "e", "new").error(), too_many_channels);
  collect("new");
  EXPECT_EQ(answers_, std::vector<std::string>{"new error: " + too_many_channels});
  answers_.clear();
  // Id 100 is free, since its listen on the refused channel failed, and c0 has had an open call
  // since the loop above, so the next event answers it at once.
  ASSERT_TRUE(channels_.listen(100, "e", "c0").ok());
  deliver("e", "ok");
  EXPECT_EQ(answers_, std::vector<std::string>{R"(c0 [{"event":"e","ids":[100],"payload":"ok"}])"});

  // The bound in the loop makes a missing limit fail the test instead of running forever.
  std::size_t added = 0;
  while (added < 10 * kMaxListeners && channels_.listen(1000 + added, "e", "l0").ok()) ++added;
  // Nine listeners were there before: eight from the first loop and id 100. With limits of 16
  // channels and 256 listeners, 247 more fit.
  EXPECT_EQ(added, kMaxListeners - (kMaxChannels / 2 + 1)) << "the limit counts every listener";
  EXPECT_EQ(channels_.listen(2000, "e", "l0").error(), too_many_listeners);
  // Id 1000 was the first one added by the loop; listening again under it changes its event and
  // takes no new place, even at the limit.
  ASSERT_TRUE(channels_.listen(1000, "other", "l0").ok()) << "a listener already there may change";
  channels_.unlisten(1000);
  ASSERT_TRUE(channels_.listen(2000, "e", "l0").ok()) << "an unlisten makes room";

  // The next document starts with none of them.
  channels_.reset();
  // Every name is new, so a single channel left over from before the reset would make the last
  // listen fail.
  for (std::size_t i = 0; i < kMaxChannels; ++i) ASSERT_TRUE(channels_.listen(i, "e", "n" + std::to_string(i)).ok());
}

TEST_F(EventChannelsTest, PayloadsThatAreNotUtf8ArriveReplaced) {
  // Native texts (file names, device names) need not be UTF-8; writing them out must not throw
  // inside the main loop, which would end the program.
  ASSERT_TRUE(channels_.listen(1, "transcript-saved", "top").ok());
  // By default the JSON library throws when it writes text that is not UTF-8. Here FF and FE
  // become one replacement character each, and so does the C3 whose second byte is missing.
  EXPECT_NO_THROW(deliver("transcript-saved", {{"path", "/home/u/Aufnahme-\xff\xfe.txt"}, {"n", "Mikro\xc3"}}));
  collect("top");
  ASSERT_EQ(answers_.size(), 1u);
  auto batch = nlohmann::json::parse(answers_[0].substr(4));
  EXPECT_EQ(batch[0]["payload"], (nlohmann::json{{"path", "/home/u/Aufnahme-\uFFFD\uFFFD.txt"}, {"n", "Mikro\uFFFD"}}));
}

TEST_F(EventChannelsTest, EveryChannelGetsTheSameTextOfOnePayload) {
  ASSERT_TRUE(channels_.listen(1, "e", "a").ok());
  ASSERT_TRUE(channels_.listen(2, "e", "b").ok());
  auto payload = payload_text({{"text", std::string(1000, 'x')}});
  channels_.deliver("e", payload);
  // The three owners are the local variable and the two waiting channels.
  EXPECT_EQ(payload.use_count(), 3) << "each channel holds the one text, not a copy";
  collect("a");
  collect("b");
  EXPECT_EQ(payload.use_count(), 1) << "the text is let go once collected";
  ASSERT_EQ(answers_.size(), 2u);
}

TEST(EventChannels, WhatWaitsForAPageThatNeverCollectsHasABound) {
  EventChannels channels(1100);  // bytes of JSON text
  ASSERT_TRUE(channels.listen(1, "e", "idle").ok());
  ASSERT_TRUE(channels.listen(2, "e", "busy").ok());
  std::vector<std::size_t> busy_got;
  // Opens the next call for busy; each call is answered once, so it must be repeated after every
  // delivery.
  std::function<void()> collect_busy = [&] {
    channels.collect("busy", [&](Result<Answer> r) { busy_got.push_back(batch_of(*r).size()); });
  };
  collect_busy();
  for (int i = 0; i < 5; ++i) {
    // The call of busy is already open, so the event goes straight out to it, while for idle it
    // has to wait and counts towards the bound.
    channels.deliver("e", payload_text(std::string(300, 'x')));
    collect_busy();  // a collecting page gets every event, however full the others are
  }
  EXPECT_EQ(busy_got, (std::vector<std::size_t>{1, 1, 1, 1, 1}));
  std::size_t idle_got = 0;
  channels.collect("idle", [&](Result<Answer> r) { idle_got = batch_of(*r).size(); });
  // Three texts of about 340 bytes make some 1020, and a fourth would bring them to about 1360,
  // past the 1100 given to the constructor. Two of the five events are therefore dropped.
  EXPECT_EQ(idle_got, 3u) << "three events of some 340 bytes of text fit into 1100";
}

}  // namespace
}  // namespace vorblant::shell
