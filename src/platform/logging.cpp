/*
 * Builds one spdlog logger for each target, all writing through one shared stderr sink, and hands
 * out references to them by index. build asks level_for for each target's level, and level_for
 * reads the filter text with trim and parse_level. The accessors go through get, which makes an
 * errors-only set on first use when init has not run; a later init puts its own set in place.
 * g_mutex guards the current set, the installed flag and the list of sets.
 */
#include "platform/logging.hpp"

#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>

#include "platform/guarded.hpp"

namespace vorblant::log {
namespace {

// The order fixes the indexes that the accessors at the end pass to get: 0 is kLib, 4 is
// kAudioProcessing. Change both together, or messages go out under the wrong target.
constexpr std::array<std::string_view, 5> kTargets = {kLib, kRecorder, kWhisper, kVad,
                                                      kAudioProcessing};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Ignores ASCII case, so "WARN" gives warn. Without a match, as for empty text, out stays
// untouched, so callers must test the result first.
bool parse_level(std::string_view text, spdlog::level::level_enum& out) {
  struct Name {
    std::string_view name;
    spdlog::level::level_enum level;
  };
  static constexpr Name names[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},   {"off", spdlog::level::off},
  };
  for (const auto& n : names) {
    if (text.size() != n.name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != n.name[i]) same = false;
    }
    if (same) {
      out = n.level;
      return true;
    }
  }
  return false;
}

struct Loggers {
  std::array<std::shared_ptr<spdlog::logger>, kTargets.size()> by_target;
};

std::mutex g_mutex;
bool g_installed = false;
Loggers* g_loggers = nullptr;
// Every set ever built stays reachable here and is never freed: other threads may still
// hold a logger while init replaces the set or while the process exits.
std::vector<Loggers*>* g_all_sets = new std::vector<Loggers*>;

Loggers* build(std::string_view filter, spdlog::color_mode mode) {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  auto* loggers = new Loggers;
  for (size_t i = 0; i < kTargets.size(); ++i) {
    auto logger = std::make_shared<spdlog::logger>(std::string(kTargets[i]), sink);
    // The pattern prints a literal Z, which is true only because the time is formatted as UTC.
    logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n] %v", spdlog::pattern_time_type::utc);
    logger->set_level(level_for(filter, kTargets[i]));
    logger->flush_on(spdlog::level::trace);
    loggers->by_target[i] = std::move(logger);
  }
  return loggers;
}

// The reference is used after the lock is released, which works because sets are never freed. One
// taken before init keeps the level of its old set.
spdlog::logger& get(size_t index) {
  std::lock_guard g(g_mutex);
  if (!g_loggers) {
    g_loggers = build("", spdlog::color_mode::automatic);
    g_all_sets->push_back(g_loggers);
  }
  return *g_loggers->by_target[index];
}

}  // namespace

// With "vorblant_desktop_lib::vad=debug,info" the vad target gets debug and the recorder gets
// info. Items with an unknown level are skipped, and of several bare levels the last counts.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target) {
  spdlog::level::level_enum fallback = spdlog::level::err;
  spdlog::level::level_enum best = spdlog::level::err;
  size_t best_len = 0;
  bool have_specific = false;
  while (!filter.empty()) {
    size_t comma = filter.find(',');
    std::string_view item = trim(filter.substr(0, comma));
    // Without a comma the filter must become empty here: npos + 1 wraps to 0 and the loop would
    // never end.
    filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    spdlog::level::level_enum level;
    if (eq == std::string_view::npos) {
      if (parse_level(item, level)) fallback = level;
      continue;
    }
    std::string_view name = trim(item.substr(0, eq));
    if (!parse_level(trim(item.substr(eq + 1)), level)) continue;
    // A name covers itself and its sub-targets ("vorblant_desktop_lib" covers "...::vad");
    // the longest name wins.
    bool covers = target == name ||
                  (target.size() > name.size() + 1 && target.substr(0, name.size()) == name &&
                   target.substr(name.size(), 2) == "::");
    // The >= lets a later item replace an earlier one with the same name.
    if (covers && (!have_specific || name.size() >= best_len)) {
      best = level;
      best_len = name.size();
      have_specific = true;
    }
  }
  return have_specific ? best : fallback;
}

void init(std::string_view filter, std::string_view color) {
  spdlog::color_mode mode = spdlog::color_mode::automatic;
  if (color == "always") mode = spdlog::color_mode::always;
  if (color == "never") mode = spdlog::color_mode::never;
  std::lock_guard g(g_mutex);
  if (g_installed) throw Unrecoverable("a logger is already installed");
  Loggers* fresh = build(filter, mode);
  g_all_sets->push_back(fresh);
  g_loggers = fresh;
  g_installed = true;
}

void init_from_env() {
  const char* filter = std::getenv("VORBLANT_LOG");
  const char* color = std::getenv("VORBLANT_LOG_COLOR");
  // getenv gives null for an unset variable, and a string_view must not be built from null.
  init(filter ? filter : "", color ? color : "auto");
}

void reset_for_tests() {
  std::lock_guard g(g_mutex);
  g_installed = false;
}

spdlog::logger& lib() { return get(0); }
spdlog::logger& recorder() { return get(1); }
spdlog::logger& whisper() { return get(2); }
spdlog::logger& vad() { return get(3); }
spdlog::logger& audio_processing() { return get(4); }

}  // namespace vorblant::log
