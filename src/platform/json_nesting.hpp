#pragma once
// A nesting limit for JSON that comes from pages or the network. The reader builds a value
// without recursion, but copying, comparing and writing a value recurse once per level, so a
// text of a hundred thousand brackets would end the program with a stack overflow.
#include <cstddef>
#include <string_view>

#include "platform/result.hpp"

namespace vorblant::platform {

inline constexpr std::size_t kJsonNestingLimit = 128;

// Fails with "JSON nested deeper than 128 levels" (the limit given) when the arrays and
// objects of `text` nest deeper than `limit`. One pass over the brackets outside strings, so it
// answers for any text, valid JSON or not, before a value is built.
Result<void> check_json_nesting(std::string_view text, std::size_t limit = kJsonNestingLimit);

}  // namespace vorblant::platform
