#pragma once
// Events to the document on screen in one window: which of its listeners hears which event,
// and what waits on each of its channels until its page script collects it. A page collects
// with a call that stays open until there is something, so events reach it as the answer of
// a request, never as a script run in the page (the engine counts such a script as a user
// gesture). A page has one channel per frame that listens.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/answer.hpp"

namespace vorblant::shell {

// What one channel keeps for a page that does not collect; older events are dropped first.
inline constexpr std::size_t kMaxWaitingEvents = 1000;
// What the channels of one document keep at most, as JSON text; an event that would go beyond
// it is dropped for a channel that is not collecting.
inline constexpr std::size_t kMaxWaitingBytes = 64u << 20;

class EventChannels {
 public:
  explicit EventChannels(std::size_t max_waiting_bytes = kMaxWaitingBytes) : max_bytes_(max_waiting_bytes) {}

  // A new document: none of its predecessor's listeners or events; an open collect call of
  // the old one fails.
  void reset();

  void listen(std::uint64_t id, std::string event, std::string channel);
  void unlisten(std::uint64_t id);

  // Queues {"event", "ids", "payload"} on every channel with a listener of the event and
  // answers the collect calls that wait there.
  void deliver(std::string_view event, const nlohmann::json& payload);

  // Answers with everything waiting on the channel (a list), at once or with the next event.
  // One call waits per channel: a second one takes its place and the first gets an empty list.
  void collect(const std::string& channel, AnswerFn done);

 private:
  struct Listener {
    std::string event;
    std::string channel;
  };
  struct Waiting {
    nlohmann::json event;
    std::size_t bytes = 0;
  };
  struct Channel {
    std::deque<Waiting> waiting;
    AnswerFn collector;
  };
  void hand_over(Channel& channel);
  void drop_oldest(Channel& channel);

  std::size_t max_bytes_;
  std::size_t waiting_bytes_ = 0;
  std::map<std::uint64_t, Listener> listeners_;
  std::map<std::string, Channel> channels_;
};

}  // namespace vorblant::shell
