#include "shell/event_channels.hpp"

#include <utility>

namespace vorblant::shell {

void EventChannels::reset() {
  auto channels = std::move(channels_);
  channels_.clear();
  listeners_.clear();
  waiting_bytes_ = 0;
  for (auto& [name, channel] : channels) {
    if (channel.collector) channel.collector(err("the page that listened has been replaced"));
  }
}

void EventChannels::listen(std::uint64_t id, std::string event, std::string channel) {
  listeners_[id] = Listener{std::move(event), std::move(channel)};
}

void EventChannels::unlisten(std::uint64_t id) { listeners_.erase(id); }

void EventChannels::deliver(std::string_view event, const nlohmann::json& payload) {
  std::map<std::string, nlohmann::json> ids_by_channel;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event == event) ids_by_channel[listener.channel].push_back(id);
  }
  if (ids_by_channel.empty()) return;
  const std::size_t bytes = event.size() + payload.dump().size();
  for (auto& [name, ids] : ids_by_channel) {
    Channel& channel = channels_[name];
    if (!channel.collector && waiting_bytes_ + bytes > max_bytes_) continue;
    if (channel.waiting.size() >= kMaxWaitingEvents) drop_oldest(channel);
    channel.waiting.push_back({{{"event", event}, {"ids", std::move(ids)}, {"payload", payload}}, bytes});
    waiting_bytes_ += bytes;
    hand_over(channel);
  }
}

void EventChannels::collect(const std::string& channel, AnswerFn done) {
  Channel& c = channels_[channel];
  if (auto earlier = std::exchange(c.collector, std::move(done))) earlier(Answer{nlohmann::json::array()});
  hand_over(c);
}

void EventChannels::hand_over(Channel& channel) {
  if (!channel.collector || channel.waiting.empty()) return;
  nlohmann::json batch = nlohmann::json::array();
  while (!channel.waiting.empty()) {
    batch.push_back(std::move(channel.waiting.front().event));
    drop_oldest(channel);
  }
  std::exchange(channel.collector, nullptr)(Answer{std::move(batch)});
}

void EventChannels::drop_oldest(Channel& channel) {
  waiting_bytes_ -= channel.waiting.front().bytes;
  channel.waiting.pop_front();
}

}  // namespace vorblant::shell
