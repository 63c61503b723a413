/*
 * Draws random names and tries to create each one exclusively until a creation succeeds, fails for
 * a reason other than a taken name, or the attempts run out.
 */
#include "platform/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace vorblant::platform {

Result<TempFile> create_temp_file_in(const std::filesystem::path& dir, std::string_view suffix) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  // The array holds 62 characters and a closing zero, so its size is 63 and the last index to draw
  // is 61.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  int last_error = EEXIST;
  // A name that is taken is drawn again; 62^6 names make a long run of collisions unlikely.
  for (int attempt = 0; attempt < 128; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
    name += suffix;
    std::filesystem::path path = dir / name;
    // O_EXCL makes a taken name fail with EEXIST instead of opening the existing file.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return TempFile{std::move(path), std::move(fd)};
    last_error = errno;
    // Another name can't help against a missing folder or denied access, so such errors end the
    // loop.
    if (last_error != EEXIST) break;
  }
  return errno_error(last_error);
}

Result<TempFile> create_temp_file(std::string_view suffix) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return err(ec.message());
  return create_temp_file_in(dir, suffix);
}

}  // namespace vorblant::platform
