#include "platform/audio_host.hpp"

#include <new>
#include <utility>

#include "platform/utf8.hpp"

namespace vorblant::platform {

std::string audio_error::backend(std::string_view description) {
  std::string text = kBackendPrefix;
  text += description;
  return text;
}

std::string audio_error::from_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::bad_alloc&) {
    return backend("out of memory");
  } catch (const std::exception& e) {
    return backend(e.what());
  } catch (...) {
    return backend("unknown failure");
  }
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  // Each broken sequence is replaced up to the first byte that can't continue it (its
  // maximal subpart); a sequence cut off by the end is replaced as a whole.
  while (auto bad = find_utf8_error(bytes)) {
    out.append(bytes.substr(0, bad->valid_up_to));
    out += kReplacement;
    bytes.remove_prefix(bad->error_length ? bad->valid_up_to + *bad->error_length : bytes.size());
  }
  out.append(bytes);
  return out;
}

}  // namespace vorblant::platform
