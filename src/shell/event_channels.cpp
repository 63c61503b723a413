/*
 * Queues events for the listeners of one document and hands them out as answers to open collect
 * calls. Listening ties an id to an event name and a channel; delivery groups the matching ids by
 * channel and queues one entry for each channel. Whichever comes second, the event or the collect
 * call, triggers the handover of the whole queue as one JSON list. The byte count is shared by all
 * channels, so entries may leave a queue only where that count is adjusted too.
 */
#include "shell/event_channels.hpp"

#include <utility>

namespace vorblant::shell {

namespace {

const std::string kTooManyChannels = "a page may collect events on at most " + std::to_string(kMaxChannels) + " channels";
const std::string kTooManyListeners = "a page may hold at most " + std::to_string(kMaxListeners) + " event listeners";

}  // namespace

void EventChannels::reset() {
  // Moved out first, so a collector that calls back in meets the new, empty state and can't
  // disturb the loop below.
  auto channels = std::move(channels_);
  channels_.clear();
  listeners_.clear();
  waiting_bytes_ = 0;
  for (auto& [name, channel] : channels) {
    if (channel.collector) channel.collector(err("the page that listened has been replaced"));
  }
}

EventChannels::Channel* EventChannels::channel(const std::string& name) {
  if (auto it = channels_.find(name); it != channels_.end()) return &it->second;
  if (channels_.size() >= kMaxChannels) return nullptr;
  return &channels_[name];
}

Result<void> EventChannels::listen(std::uint64_t id, std::string event, const std::string& channel_name) {
  // An id already held passes even at the limit, because it replaces its entry instead of adding
  // one.
  if (listeners_.size() >= kMaxListeners && !listeners_.contains(id)) return err(kTooManyListeners);
  if (channel(channel_name) == nullptr) return err(kTooManyChannels);
  listeners_[id] = Listener{std::move(event), channel_name};
  return {};
}

void EventChannels::unlisten(std::uint64_t id) { listeners_.erase(id); }

void EventChannels::deliver(std::string_view event, const PayloadText& payload) {
  std::map<std::string, std::string> ids_by_channel;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    std::string& ids = ids_by_channel[listener.channel];
    ids.append(ids.empty() ? "" : ",").append(std::to_string(id));
  }
  for (auto& [name, ids] : ids_by_channel) {
    Channel& c = channels_[name];  // a listener's channel always exists
    // Event names hold only characters that JSON takes as they are.
    Waiting w{R"({"event":")" + std::string(event) + R"(","ids":[)" + ids + R"(],"payload":)", payload};
    // An open collector skips the byte limit because the queue is emptied again before this pass
    // ends.
    if (!c.collector && waiting_bytes_ + w.bytes() > max_bytes_) continue;
    if (c.waiting.size() >= kMaxWaitingEvents) drop_oldest(c);
    waiting_bytes_ += w.bytes();
    c.waiting.push_back(std::move(w));
    hand_over(c);
  }
}

void EventChannels::collect(const std::string& channel_name, AnswerFn done) {
  Channel* c = channel(channel_name);
  if (c == nullptr) {
    done(err(kTooManyChannels));
    return;
  }
  if (auto earlier = std::exchange(c->collector, std::move(done))) earlier(Answer{nlohmann::json::array()});
  hand_over(*c);
}

void EventChannels::hand_over(Channel& channel) {
  if (!channel.collector || channel.waiting.empty()) return;
  std::string batch = "[";
  while (!channel.waiting.empty()) {
    const Waiting& w = channel.waiting.front();
    batch.append(batch.size() > 1 ? "," : "").append(w.head).append(*w.payload).append("}");
    drop_oldest(channel);
  }
  batch.append("]");
  // The slot is cleared before the call, so each collector answers once and may start a new
  // collect from inside its answer.
  std::exchange(channel.collector, nullptr)(Answer{JsonText{std::move(batch)}});
}

// Needs a non-empty queue; the size must be read before the entry is popped.
void EventChannels::drop_oldest(Channel& channel) {
  waiting_bytes_ -= channel.waiting.front().bytes();
  channel.waiting.pop_front();
}

}  // namespace vorblant::shell
