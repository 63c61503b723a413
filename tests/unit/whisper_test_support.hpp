#pragma once
// Helpers of the speech-model, download and transcription tests.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "platform/event_sink.hpp"
#include "platform/logging.hpp"
#include "test_scopes.hpp"

namespace vorblant::test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

// The events the code under test emits, in order, from any thread.
class RecordingSink : public EventSink {
 public:
  Result<void> emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    return {};
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.name);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// Collects the whisper target's log lines at info level while it lives.
class WhisperLogCapture {
 public:
  WhisperLogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    sink_->set_pattern("%v");
    auto& logger = log::whisper();
    old_level_ = logger.level();
    logger.set_level(spdlog::level::info);
    logger.sinks().push_back(sink_);
  }
  ~WhisperLogCapture() {
    auto& sinks = log::whisper().sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    log::whisper().set_level(old_level_);
  }
  WhisperLogCapture(const WhisperLogCapture&) = delete;
  WhisperLogCapture& operator=(const WhisperLogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace vorblant::test
