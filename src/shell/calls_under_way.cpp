/*
 * Keeps a per-web-view tally of unanswered calls and the bytes they hold, and refuses a call that
 * would pass either limit. Each successful `admit` is to be paired with one `release` of the same
 * cost once the call is answered.
 */
#include "shell/calls_under_way.hpp"

namespace vorblant::shell {

Result<void> CallsUnderWay::admit(std::uint64_t webview, std::size_t cost) {
  const auto it = held_.find(webview);
  const Held now = it != held_.end() ? it->second : Held{};
  if (now.calls >= kMaxCallsUnderWay) {
    return err("too many calls under way: a page may have at most " + std::to_string(kMaxCallsUnderWay) +
               " unanswered calls");
  }
  // Subtracting from the limit avoids overflow in a sum with a huge `cost`, and can't wrap because
  // admitted bytes never exceed the limit. With 90 MiB held, 6 MiB more fits and 7 doesn't.
  if (cost > kMaxCallsUnderWayBytes - now.bytes) {
    return err("too many calls under way: the unanswered calls of a page may hold at most " +
               std::to_string(kMaxCallsUnderWayBytes >> 20) + " MiB");
  }
  // Reached only after both checks, so a refused call creates no entry.
  Held& held = held_[webview];
  held.calls += 1;
  held.bytes += cost;
  return {};
}

void CallsUnderWay::release(std::uint64_t webview, std::size_t cost) {
  auto it = held_.find(webview);
  if (it == held_.end()) return;
  Held& held = it->second;
  // Clamped at zero, since an unsigned underflow would block the web view's later calls.
  held.bytes -= cost < held.bytes ? cost : held.bytes;
  if (--held.calls == 0) held_.erase(it);
}

std::size_t CallsUnderWay::calls(std::uint64_t webview) const {
  auto it = held_.find(webview);
  return it == held_.end() ? 0 : it->second.calls;
}

std::size_t CallsUnderWay::bytes(std::uint64_t webview) const {
  auto it = held_.find(webview);
  return it == held_.end() ? 0 : it->second.bytes;
}

}  // namespace vorblant::shell
