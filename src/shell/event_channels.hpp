#pragma once
// Events to the document on screen in one window: which of its listeners hears which event,
// and what waits on each of its channels until its page script collects it. A page collects
// with a call that stays open until there is something, so events reach it as the answer of
// a request, never as a script run in the page (the engine counts such a script as a user
// gesture). A page has one channel per frame that listens.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/answer.hpp"

namespace vorblant::shell {

// What one channel keeps for a page that does not collect; older events are dropped first.
inline constexpr std::size_t kMaxWaitingEvents = 1000;

class EventChannels {
 public:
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
  struct Channel {
    nlohmann::json waiting = nlohmann::json::array();
    AnswerFn collector;
  };
  static void hand_over(Channel& channel);

  std::map<std::uint64_t, Listener> listeners_;
  std::map<std::string, Channel> channels_;
};

}  // namespace vorblant::shell
