#pragma once
// The update check: the latest published release of the program against its own version.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "platform/result.hpp"

namespace vorblant {

// Where releases are published: the release service's REST base address and the owner account.
struct ReleaseSource {
  std::string api_base;
  std::string owner;
};

// The settings of the build.
ReleaseSource default_release_source();

// The numeric parts of a version text, split at "."; parts that are not an unsigned 32-bit
// number (optionally with one leading "+") are skipped.
std::vector<uint32_t> parse_version_parts(std::string_view text);

// Whether a is a strictly higher version than b, by major, minor and patch (missing ones 0).
bool is_newer(std::string_view a, std::string_view b);

// Asks the release service for the latest release and answers an UpdateInfo object
// ("available", "currentVersion", "downloadUrl", "latestVersion"). Fails with the HTTP
// client's or the JSON reader's text.
Result<nlohmann::json> check_for_update(platform::HttpClient& http, const ReleaseSource& source,
                                        std::string_view current_version);

}  // namespace vorblant
