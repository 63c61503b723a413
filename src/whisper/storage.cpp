#include "whisper/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "platform/fd_io.hpp"
#include "platform/logging.hpp"
#include "whisper/model.hpp"
#include "whisper/unicode_text.hpp"

namespace vorblant::whisper {

namespace {

std::string local_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string(buffer, n);
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return platform::errno_error(errno);
  if (auto written = platform::write_all(fd, bytes.data(), bytes.size()); !written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0 && errno != EINTR) return platform::errno_error(errno);
  return {};
}

Result<std::filesystem::path> make_folder(const std::filesystem::path& data, const char* name) {
  std::filesystem::path folder = data / name;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(ec.message());
  return folder;
}

}  // namespace

namespace detail {

Result<std::filesystem::path> save_recording(const std::filesystem::path& data_dir,
                                             const std::filesystem::path& source,
                                             std::chrono::system_clock::time_point now) {
  auto folder = make_folder(data_dir, "recordings");
  if (!folder) return err(folder.error());
  std::filesystem::path target = *folder / (local_stamp(now) + ".wav");
  // A recording of the same second is another recording: it is kept, this copy fails and
  // the caller goes on with its temporary file.
  std::error_code ec;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::none, ec);
  if (ec) return err(ec.message());
  log::whisper().info("Recording saved: {}", target.string());
  return target;
}

Result<std::filesystem::path> save_transcript(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& wav_path, std::string_view text,
                                              std::chrono::system_clock::time_point now) {
  auto folder = make_folder(data_dir, "transcripts");
  if (!folder) return err(folder.error());
  const std::string stem = text::utf8_file_stem(wav_path).value_or("recording");
  std::filesystem::path target = *folder / (local_stamp(now) + "_" + stem + ".txt");
  if (auto written = write_file(target, text); !written) return err(written.error());
  log::whisper().info("Transcript saved: {}", target.string());
  return target;
}

}  // namespace detail

Result<std::filesystem::path> save_recording(const std::filesystem::path& source) {
  return detail::save_recording(data_dir(), source, std::chrono::system_clock::now());
}

Result<std::filesystem::path> save_transcript(const std::filesystem::path& wav_path, std::string_view text) {
  return detail::save_transcript(data_dir(), wav_path, text, std::chrono::system_clock::now());
}

}  // namespace vorblant::whisper
