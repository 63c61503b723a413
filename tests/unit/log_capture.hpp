/*
 * Hooks an in-memory sink into an existing logger for the length of a scope, then takes it out and
 * puts the old level back. The logger is held by reference and must outlive the capture.
 */
#pragma once
// Collects what one logger writes at `level` and above while it lives, in the given pattern.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

namespace vorblant::test {

class LogCapture {
 public:
  LogCapture(spdlog::logger& logger, const std::string& pattern,
             spdlog::level::level_enum level = spdlog::level::info)
      : logger_(logger), sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)), old_level_(logger.level()) {
    sink_->set_pattern(pattern);
    logger_.sinks().push_back(sink_);
    logger_.set_level(level);
  }
  ~LogCapture() {
    // Removes just this capture's own sink, found by pointer; the logger's other sinks stay.
    std::erase(logger_.sinks(), sink_);
    logger_.set_level(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return stream_.str(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  spdlog::logger& logger_;
  std::ostringstream stream_;
  // Declared after stream_, because the sink is built on a reference to it.
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace vorblant::test
