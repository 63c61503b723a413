#pragma once
// Absolute web addresses, read the way browsers read them (the WHATWG URL Standard) on top of
// libcurl's URL API. Errors that pages and logs show use the standard parser's words, such as
// "relative URL without a base".
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vorblant::platform {

struct Url {
  std::string scheme;  // lower case, without the ':'
  std::string host;    // ASCII form ("xn--" labels); empty when the address has none
  std::string href;    // the whole address, serialised
};

// Parses an absolute address: surrounding spaces and control characters are dropped, tabs and
// line breaks inside are ignored. Any scheme is accepted.
Result<Url> parse_url(std::string_view text);

// The address without its query and fragment: everything before the first "?" or "#".
std::string_view without_query_and_fragment(std::string_view href);

}  // namespace vorblant::platform
