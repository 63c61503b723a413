#pragma once
// One logger per module target, all writing to stderr.
//
// VORBLANT_LOG   filter: a level ("info"), or target=level pairs separated by commas
//                ("vorblant_desktop_lib::recorder=info,warn"); a bare level applies to every
//                target not named. Absent: errors only.
// VORBLANT_LOG_COLOR   always | never | auto (default: auto, colour only on a terminal).
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace vorblant::log {

inline constexpr std::string_view kLib = "vorblant_desktop_lib";
inline constexpr std::string_view kRecorder = "vorblant_desktop_lib::recorder";
inline constexpr std::string_view kWhisper = "vorblant_desktop_lib::whisper";
inline constexpr std::string_view kVad = "vorblant_desktop_lib::vad";
inline constexpr std::string_view kAudioProcessing = "vorblant_desktop_lib::audio_processing";

// Installs the loggers from the environment. A second call is an unrecoverable error.
void init_from_env();

// Same, from explicit values (the filter and colour texts; empty filter means errors only).
// A second call is an unrecoverable error.
void init(std::string_view filter, std::string_view color);

// The logger of a target. Before init they exist too and write errors only, so a library
// used without start-up (tests, benchmarks) still reports failures.
spdlog::logger& lib();
spdlog::logger& recorder();
spdlog::logger& whisper();
spdlog::logger& vad();
spdlog::logger& audio_processing();

// Level that a filter text gives a target; for tests of the filter syntax.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target);

// Tests only: drop the installed state so init can run again.
void reset_for_tests();

}  // namespace vorblant::log
