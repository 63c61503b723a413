#pragma once
// Events to the document on screen in one window: which of its listeners hears which event,
// and what waits on each of its channels until its page script collects it. A page collects
// with a call that stays open until there is something, so events reach it as the answer of
// a request, never as a script run in the page (the engine counts such a script as a user
// gesture). A page has one channel per frame that listens.
//
// Everything here is held for one document, which may be a hostile page: the counts and the
// bytes below bound what it can make the program keep, whatever it sends. Events wait as the
// JSON text they are answered with, never as parsed values, which take many times the room.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shell/answer.hpp"

namespace vorblant::shell {

// Channels of one document (each with at most one open collect call). The page script opens
// one per frame that listens; frames of other origins get none.
inline constexpr std::size_t kMaxChannels = 16;
// Listeners of one document. The program's pages hold fewer than ten at a time.
inline constexpr std::size_t kMaxListeners = 256;
// What one channel keeps for a page that does not collect; older events are dropped first.
inline constexpr std::size_t kMaxWaitingEvents = 1000;
// What the channels of one document keep at most, as JSON text; an event that would go beyond
// it is dropped for a channel that is not collecting. The program's own events are a few
// dozen bytes each.
inline constexpr std::size_t kMaxWaitingBytes = 4u << 20;

// An event's payload as JSON text, shared by every channel and window that gets it.
using PayloadText = std::shared_ptr<const std::string>;

// Writes a payload out once, for every page that gets it (see json_text: a native text that is
// not UTF-8 must not end the program).
inline PayloadText payload_text(const nlohmann::json& payload) {
  return std::make_shared<const std::string>(json_text(payload));
}

class EventChannels {
 public:
  explicit EventChannels(std::size_t max_waiting_bytes = kMaxWaitingBytes) : max_bytes_(max_waiting_bytes) {}

  // A new document: none of its predecessor's listeners or events; an open collect call of
  // the old one fails.
  void reset();

  // Fails when the document would go beyond kMaxListeners or kMaxChannels.
  Result<void> listen(std::uint64_t id, std::string event, const std::string& channel);
  void unlisten(std::uint64_t id);

  // Queues {"event", "ids", "payload"} on every channel with a listener of the event and
  // answers the collect calls that wait there. `event` must be a valid event name.
  void deliver(std::string_view event, const PayloadText& payload);

  // Answers with everything waiting on the channel (a list), at once or with the next event.
  // One call waits per channel: a second one takes its place and the first gets an empty list.
  // A new channel beyond kMaxChannels is refused.
  void collect(const std::string& channel, AnswerFn done);

 private:
  struct Listener {
    std::string event;
    std::string channel;
  };
  struct Waiting {
    std::string head;  // {"event":…,"ids":[…],"payload":
    PayloadText payload;
    std::size_t bytes() const { return head.size() + payload->size() + 1; }
  };
  struct Channel {
    std::deque<Waiting> waiting;
    AnswerFn collector;
  };
  Channel* channel(const std::string& name);
  void hand_over(Channel& channel);
  void drop_oldest(Channel& channel);

  std::size_t max_bytes_;
  std::size_t waiting_bytes_ = 0;
  std::map<std::uint64_t, Listener> listeners_;
  std::map<std::string, Channel> channels_;
};

}  // namespace vorblant::shell
