#pragma once
// Helpers of the speech-model, download and transcription tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_capture.hpp"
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

// The whisper target's log lines, one message a line.
struct WhisperLogCapture : LogCapture {
  WhisperLogCapture() : LogCapture(log::whisper(), "%v") {}
};

}  // namespace vorblant::test
