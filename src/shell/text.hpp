#pragma once
// Small text helpers of the framework.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace vorblant::shell {

// ASCII lower case: schemes, hosts, modifier names. Other bytes stay as they are.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace vorblant::shell
