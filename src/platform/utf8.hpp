#pragma once
// Where a byte string stops being valid UTF-8.
#include <cstddef>
#include <optional>
#include <string_view>

namespace vorblant::platform {

struct Utf8Error {
  std::size_t valid_up_to;                 // byte index of the first invalid sequence
  std::optional<std::size_t> error_length;  // its length; none when the text ends mid-character
};

// The first invalid sequence of text (overlong forms and surrogates included); none when
// all of it is valid.
std::optional<Utf8Error> find_utf8_error(std::string_view text);

}  // namespace vorblant::platform
