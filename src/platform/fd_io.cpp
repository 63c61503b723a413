#include "platform/fd_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace vorblant::platform {

Error errno_error(int code) { return err(std::system_category().message(code)); }

Result<void> write_all(int fd, const void* data, std::size_t size, off_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = offset < 0 ? ::write(fd, p, size) : ::pwrite(fd, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    // Only a device that takes nothing answers 0 to a non-empty write; don't spin on it.
    if (n == 0) return errno_error(EIO);
    p += n;
    size -= static_cast<std::size_t>(n);
    if (offset >= 0) offset += n;
  }
  return {};
}

}  // namespace vorblant::platform
