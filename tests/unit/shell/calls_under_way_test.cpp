// The bound on the command calls a web view has under way: by their number and by what they
// hold, each web view on its own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "shell/app_protocol.hpp"
#include "shell/calls_under_way.hpp"

namespace vorblant::shell {
namespace {

constexpr std::size_t kMiB = 1u << 20;
const std::string kTooMany = "too many calls under way: a page may have at most 128 unanswered calls";
const std::string kTooMuch = "too many calls under way: the unanswered calls of a page may hold at most 96 MiB";

struct Step {
  enum Kind { Admit, Release } kind;
  std::uint64_t webview;
  std::size_t cost;
  int times = 1;
  std::string refusal = "";  // of the last of `times` admits; "" for admitted
};

TEST(CallsUnderWay, BoundsEachWebViewByCountAndByWhatItsCallsHold) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::size_t calls_of_1, bytes_of_1;  // afterwards
  };
  const std::size_t full = kMaxCallsUnderWayBytes;
  const std::size_t huge = std::numeric_limits<std::size_t>::max() - 5;
  const Case cases[] = {
      {"small calls up to the count", {{Step::Admit, 1, 100, 128}}, 128, 12800},
      {"one call beyond the count", {{Step::Admit, 1, 100, 128}, {Step::Admit, 1, 1, 1, kTooMany}}, 128, 12800},
      {"an answer makes room for one more",
       {{Step::Admit, 1, 100, 128}, {Step::Release, 1, 100}, {Step::Admit, 1, 100},
        {Step::Admit, 1, 100, 1, kTooMany}},
       128, 12800},
      {"the whole budget in one call", {{Step::Admit, 1, full}}, 1, full},
      {"one byte beyond the budget", {{Step::Admit, 1, full - 10}, {Step::Admit, 1, 11, 1, kTooMuch}}, 1, full - 10},
      {"a call larger than the budget", {{Step::Admit, 1, full + 1, 1, kTooMuch}}, 0, 0},
      {"no overflow past the budget", {{Step::Admit, 1, 10}, {Step::Admit, 1, huge, 1, kTooMuch}}, 1, 10},
      {"an answer frees its bytes",
       {{Step::Admit, 1, full / 2, 2}, {Step::Release, 1, full / 2}, {Step::Admit, 1, full / 2}},
       2, full},
      {"other web views count on their own",
       {{Step::Admit, 2, 1, 128}, {Step::Admit, 3, full}, {Step::Admit, 1, full}, {Step::Admit, 1, 1, 1, kTooMuch}},
       1, full},
      {"a full web view leaves others room", {{Step::Admit, 1, 1, 128}, {Step::Admit, 2, full}}, 128, 128},
      {"an answer for an unknown or finished web view is no matter",
       {{Step::Release, 1, 5}, {Step::Admit, 2, 7}, {Step::Release, 2, 7}, {Step::Release, 2, 7}, {Step::Admit, 1, 3}},
       1, 3},
      {"everything answered, everything free",
       {{Step::Admit, 1, full / 4, 4}, {Step::Release, 1, full / 4}, {Step::Release, 1, full / 4},
        {Step::Release, 1, full / 4}, {Step::Release, 1, full / 4}},
       0, 0},
  };
  for (const Case& c : cases) {
    CallsUnderWay calls;
    for (const Step& s : c.steps) {
      if (s.kind == Step::Release) {
        calls.release(s.webview, s.cost);
        continue;
      }
      for (int i = 0; i + 1 < s.times; ++i) ASSERT_TRUE(calls.admit(s.webview, s.cost).ok()) << c.what << " #" << i;
      auto last = calls.admit(s.webview, s.cost);
      EXPECT_EQ(last.ok() ? "" : last.error(), s.refusal) << c.what;
    }
    EXPECT_EQ(calls.calls(1), c.calls_of_1) << c.what;
    EXPECT_EQ(calls.bytes(1), c.bytes_of_1) << c.what;
  }
}

// The flood of the page API's events that must stay possible: emits of a payload just under
// the argument limit, four at once, at their worst (every byte escaped in the address, values
// of three bytes each), beside the polls kept open on every channel.
TEST(CallsUnderWay, LeaveRoomForFourLargestCallsBesideTheOpenPolls) {
  CallsUnderWay calls;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(calls.admit(1, call_cost(1024 * 3, 1024)).ok());
  const std::size_t text = kMaxArgumentsText - 64;
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(calls.admit(1, call_cost(40 + 3 * text, text)).ok()) << "emit " << i;
  }
  EXPECT_FALSE(calls.admit(1, call_cost(40 + 3 * text, text)).ok());
}

TEST(CallsUnderWay, CountTheParsedValuesNotJustTheText) {
  EXPECT_EQ(call_cost(100, 10), 100 + 10 * kParsedBytesPerTextByte);
  // Calls with a 1 MiB argument text: a handful at once, never a hundred.
  CallsUnderWay calls;
  std::size_t admitted = 0;
  while (admitted < 1000 && calls.admit(1, call_cost(kMiB + 40, kMiB)).ok()) ++admitted;
  EXPECT_EQ(admitted, kMaxCallsUnderWayBytes / call_cost(kMiB + 40, kMiB));
  EXPECT_LE(admitted, 5u);
}

}  // namespace
}  // namespace vorblant::shell
