#pragma once
// The command calls of each web view that are not answered yet. A call may wait for minutes
// (behind a transcription that holds the recording lock) while the engine keeps its address
// and the program its parsed arguments, and a page need not await its calls: without a bound,
// one page could make the program hold gigabytes. So each web view may have only so many calls
// under way, holding only so much, counted by what they take in memory, not by the text sent.
// The accounting is the main thread's alone.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/result.hpp"

namespace vorblant::shell {

// Unanswered calls of one web view. The page script keeps a poll open on each of its channels
// (sixteen at most) and the pages have a few commands under way at once besides; a page that
// needs more is firing calls without awaiting them.
inline constexpr std::size_t kMaxCallsUnderWay = 128;
// What parsing takes, at worst, for each byte of an arguments' text: "[]," and "{}," become a
// value each, sixteen to twenty-one times their three bytes. Counting every byte at that worst
// keeps the bound one of memory, whatever the page sends.
inline constexpr std::size_t kParsedBytesPerTextByte = 20;
// What the unanswered calls of one web view may hold, by call_cost. Four calls at the argument
// limit at their worst at once (a 3 MiB address of escapes, 20 MiB of values: 92 MiB) still fit,
// as the page API's emits of large payloads come; that is far beyond what the program's own
// pages ever hold, whose largest call carries a transcript of some 60 KB.
inline constexpr std::size_t kMaxCallsUnderWayBytes = 96u << 20;

// What one call holds while unanswered: its address, kept by the engine, and the values its
// arguments' text parses into.
inline std::size_t call_cost(std::size_t address_length, std::size_t arguments_text_length) {
  return address_length + kParsedBytesPerTextByte * arguments_text_length;
}

class CallsUnderWay {
 public:
  // Counts one more call of `webview` holding `cost` bytes, or says why it may not be made.
  Result<void> admit(std::uint64_t webview, std::size_t cost);
  // The call answered. A web view gone meanwhile is no matter: its ids are never reused.
  void release(std::uint64_t webview, std::size_t cost);

  std::size_t calls(std::uint64_t webview) const;
  std::size_t bytes(std::uint64_t webview) const;

 private:
  struct Held {
    std::size_t calls = 0;
    std::size_t bytes = 0;
  };
  std::map<std::uint64_t, Held> held_;  // only web views with calls under way
};

}  // namespace vorblant::shell
