/*
 * Checks how a filter string is turned into a level for one log target, and that init applies such
 * a filter to the real loggers. The loggers are shared by the whole process, so the init test
 * resets them around each use.
 */
#include "platform/logging.hpp"

#include "platform/guarded.hpp"

#include <gtest/gtest.h>

namespace vorblant::log {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, LevelsPerTarget) {
  struct Case {
    const char* filter;
    std::string_view target;
    level_enum want;
  };
  // The most specific entry wins wherever it stands in the list: vad gets trace whether its entry
  // comes before or after the parent's info. An entry with an unknown level leaves the target at
  // err.
  const Case cases[] = {
      {"", kLib, level_enum::err},  // absent: errors only
      {"info", kRecorder, level_enum::info},
      {"WARN", kVad, level_enum::warn},
      {"vorblant_desktop_lib::recorder=debug", kRecorder, level_enum::debug},
      {"vorblant_desktop_lib::recorder=debug", kWhisper, level_enum::err},
      {"vorblant_desktop_lib=info", kWhisper, level_enum::info},  // parent covers children
      {"vorblant_desktop_lib=info,vorblant_desktop_lib::vad=trace", kVad, level_enum::trace},
      {"vorblant_desktop_lib::vad=trace,vorblant_desktop_lib=info", kVad, level_enum::trace},
      {"warn, vorblant_desktop_lib::whisper = info", kWhisper, level_enum::info},
      {"warn,vorblant_desktop_lib::whisper=info", kRecorder, level_enum::warn},
      {"vorblant_desktop=info", kLib, level_enum::err},  // a prefix that is not a target path
      {"bogus", kLib, level_enum::err},
      {"vorblant_desktop_lib=nonsense", kLib, level_enum::err},
      {"off", kLib, level_enum::off},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_for(c.filter, c.target), c.want) << c.filter << " / " << c.target;
  }
}

TEST(LogInit, SecondInitIsUnrecoverable) {
  // Clears what an earlier init in this process may have left; otherwise the first init below
  // would already throw.
  reset_for_tests();
  init("", "never");
  EXPECT_FALSE(lib().should_log(level_enum::warn));
  EXPECT_TRUE(lib().should_log(level_enum::err));
  EXPECT_THROW(init("info", "never"), Unrecoverable);
  reset_for_tests();
  init("vorblant_desktop_lib::recorder=info", "never");
  EXPECT_TRUE(recorder().should_log(level_enum::info));
  // The filter names just the recorder, so whisper stays at the errors-only default.
  EXPECT_FALSE(whisper().should_log(level_enum::info));
  reset_for_tests();
}

}  // namespace
}  // namespace vorblant::log
