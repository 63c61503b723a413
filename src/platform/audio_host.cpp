#include "platform/audio_host.hpp"

namespace vorblant::platform {

std::string audio_error::backend(std::string_view description) {
  std::string text = kBackendPrefix;
  text += description;
  return text;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte; a broken sequence is
    // replaced up to the first byte that can't continue it (its maximal subpart).
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t got = 1;
    while (got < len && i + got < n) {
      const unsigned char b = s[i + got];
      const bool fits = got == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!fits) break;
      ++got;
    }
    if (got == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += got;
  }
  return out;
}

}  // namespace vorblant::platform
