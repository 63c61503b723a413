/*
 * Fetches the latest release and compares its tag with the running version. The answer passes a
 * size limit, a nesting check and the parser before its fields are read, and a failure on the way
 * returns as text. Fields that are missing or not text become empty; an empty tag counts as 0.0.0
 * and so is not reported as newer.
 */
#include "lib/update_check.hpp"

#include <algorithm>
#include <array>

#include "build_config.hpp"
#include "platform/json_nesting.hpp"

namespace vorblant {
namespace {

constexpr std::size_t kBodyLimit = 10 * 1024 * 1024;
constexpr std::string_view kRepository = "Vorblant-Desktop";

std::optional<uint32_t> parse_part(std::string_view part) {
  // Only one sign is dropped: "+5" gives 5, while "++5" fails at the second sign and "+" alone is
  // empty.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so value is at most 4294967295 before the next multiplication and
    // 64 bits can't overflow, however long the text.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::string string_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

ReleaseSource default_release_source() { return {build_config::kReleaseApi, build_config::kReleaseOwner}; }

std::vector<uint32_t> parse_version_parts(std::string_view text) {
  std::vector<uint32_t> parts;
  while (true) {
    size_t dot = text.find('.');
    // A skipped part leaves no gap: "1.x.3" yields 1 and 3, which is_newer reads as 1.3.0.
    if (auto number = parse_part(text.substr(0, dot))) parts.push_back(*number);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

bool is_newer(std::string_view a, std::string_view b) {
  auto triple = [](std::string_view text) {
    std::vector<uint32_t> parts = parse_version_parts(text);
    std::array<uint32_t, 3> t{};
    std::copy_n(parts.begin(), std::min<std::size_t>(parts.size(), 3), t.begin());
    return t;
  };
  // Arrays compare from the first element: 1.10.0 beats 1.9.9 because 10 > 9, "1.2" equals
  // "1.2.0", and a fourth part is ignored.
  return triple(a) > triple(b);
}

Result<nlohmann::json> check_for_update(platform::HttpClient& http, const ReleaseSource& source,
                                        std::string_view current_version) {
  platform::HttpRequest request;
  request.url = source.api_base + "/repos/" + source.owner + "/" + std::string(kRepository) + "/releases/latest";
  request.headers = {{"User-Agent", "Vorblant-Desktop"}, {"Accept", "application/vnd.github.v3+json"}};
  auto response = http.get(request);
  if (!response) return err(response.error());
  auto body = (*response)->read_text(kBodyLimit);
  if (!body) return err(body.error());

  // A release answer deep enough to overflow the stack while the value is copied is refused
  // before it is read.
  if (auto nesting = platform::check_json_nesting(*body); !nesting) {
    return err("the release answer is " + nesting.error());
  }
  nlohmann::json release;
  try {
    release = nlohmann::json::parse(*body);
  } catch (const nlohmann::json::exception& e) {
    // Besides syntax errors the reader throws for numbers out of range ("1e400").
    return err(e.what());
  }
  std::string latest = string_member(release, "tag_name");
  // Without this, "v1.2.3" would lose "v1" as a non-number and compare as 2.3.0. A tag made only
  // of "v" finds no start and is erased whole.
  size_t version_start = latest.find_first_not_of('v');
  latest.erase(0, version_start == std::string::npos ? latest.size() : version_start);
  return nlohmann::json{{"available", is_newer(latest, current_version)},
                        {"latestVersion", latest},
                        {"currentVersion", std::string(current_version)},
                        {"downloadUrl", string_member(release, "html_url")}};
}

}  // namespace vorblant
