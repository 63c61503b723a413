/*
 * Counts open brackets in one pass, tracking strings and their escapes so that brackets inside
 * them don't count.
 */
#include "platform/json_nesting.hpp"

#include <string>

namespace vorblant::platform {

Result<void> check_json_nesting(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[" passes and the third "[" fails.
      if (++depth > limit) return err("JSON nested deeper than " + std::to_string(limit) + " levels");
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

}  // namespace vorblant::platform
