#include "platform/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "platform/fd_io.hpp"

namespace vorblant::platform {

Result<std::filesystem::path> create_temp_file(const std::filesystem::path& dir) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  int last_error = EEXIST;
  // A name that is taken is drawn again; 62^6 names make a long run of collisions unlikely.
  for (int attempt = 0; attempt < 128; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
    std::filesystem::path path = dir / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    last_error = errno;
    if (last_error != EEXIST) break;
  }
  return errno_error(last_error);
}

Result<std::filesystem::path> create_temp_file() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return err(ec.message());
  return create_temp_file(dir);
}

}  // namespace vorblant::platform
