#pragma once
// Helpers of the capture tests: the recorder's log lines, reading back WAV files, private
// temporary folders.
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../test_scopes.hpp"
#include "platform/logging.hpp"

namespace vorblant::test {

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* os) {
  *os << spdlog::level::to_string_view(line.level).data() << " \"" << line.text << "\"";
}

// Collects what the recorder logs (at info and above) while it lives.
class RecorderLog {
 public:
  RecorderLog() : sink_(std::make_shared<Sink>()), old_level_(log::recorder().level()) {
    log::recorder().sinks().push_back(sink_);
    log::recorder().set_level(spdlog::level::info);
  }
  ~RecorderLog() {
    auto& sinks = log::recorder().sinks();
    std::erase(sinks, sink_);
    log::recorder().set_level(old_level_);
  }
  RecorderLog(const RecorderLog&) = delete;
  RecorderLog& operator=(const RecorderLog&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard g(sink_->lines_mutex);
    return sink_->lines;
  }
  // Waits until `line` has been logged; false when it isn't within a minute. Lines that an
  // audio thread logs come when the server gets round to it, late on a loaded machine.
  bool wait_for(const LogLine& line) const {
    std::unique_lock g(sink_->lines_mutex);
    return sink_->added.wait_for(g, std::chrono::minutes(1), [&] {
      return std::find(sink_->lines.begin(), sink_->lines.end(), line) != sink_->lines.end();
    });
  }
  void clear() {
    std::lock_guard g(sink_->lines_mutex);
    sink_->lines.clear();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_mutex;
    std::condition_variable added;
    std::vector<LogLine> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      {
        std::lock_guard g(lines_mutex);
        lines.push_back({msg.level, std::string(msg.payload.begin(), msg.payload.end())});
      }
      added.notify_all();
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum old_level_;
};

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// A 16-bit WAV file as this system writes it (plain or extensible header).
struct Wav {
  uint16_t channels = 0;
  uint32_t rate = 0;
  std::vector<int16_t> samples;
};

inline std::optional<Wav> read_wav(const std::filesystem::path& path) {
  const auto b = file_bytes(path);
  if (b.size() < 44) return std::nullopt;
  const size_t header = u16_at(b, 20) == 0xFFFE ? 68 : 44;
  if (b.size() < header) return std::nullopt;
  Wav w;
  w.channels = u16_at(b, 22);
  w.rate = u32_at(b, 24);
  const uint32_t data_bytes = u32_at(b, header - 4);
  if (b.size() < header + data_bytes) return std::nullopt;
  for (size_t i = 0; i + 1 < data_bytes; i += 2) {
    w.samples.push_back(static_cast<int16_t>(u16_at(b, header + i)));
  }
  return w;
}

// Waits until `condition` holds; false when it doesn't within a minute. For what a server or an
// audio thread does in its own time, which on a loaded machine is late.
template <typename Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Points TMPDIR somewhere else while it lives.
struct TmpDirOverride : ScopedEnv {
  explicit TmpDirOverride(const std::filesystem::path& dir) : ScopedEnv("TMPDIR", dir.string()) {}
};

}  // namespace vorblant::test
