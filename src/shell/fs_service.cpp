#include "shell/fs_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "shell/args.hpp"

namespace vorblant::shell {

namespace fs = std::filesystem;

namespace {

std::string os_error(const fs::path& p, int code) { return std::string(std::strerror(code)) + ": " + p.string(); }

nlohmann::json stat_json(const struct stat& st) {
  auto ms = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
  return {{"isFile", S_ISREG(st.st_mode)},
          {"isDirectory", S_ISDIR(st.st_mode)},
          {"isSymlink", S_ISLNK(st.st_mode)},
          {"size", static_cast<unsigned long long>(st.st_size)},
          {"mtime", ms(st.st_mtim)},
          {"atime", ms(st.st_atim)},
          {"mode", st.st_mode},
          {"readonly", (st.st_mode & 0222) == 0}};
}

// Reads a whole regular file. The last element is not followed: the scope check saw the
// path without links, and a link put there since must not lead out. Nothing may wait for
// another process, or the reading thread would never end: opening a FIFO would wait for a
// writer, which O_NONBLOCK prevents, and then anything but a regular file is refused.
Result<std::string> read_whole(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return err(os_error(p, errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err("not a regular file: " + p.string());
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return err(os_error(p, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// What a whole-file read answers: the bytes, or for a text the JSON string already written
// out, on the reading thread (a large file takes a while to escape).
Result<Answer> read_answer(const fs::path& p, bool as_text) {
  auto data = read_whole(p);
  if (!data) return err(data.error());
  if (!as_text) return Answer{Bytes{std::move(*data)}};
  return Answer{JsonText{json_text(nlohmann::json(std::move(*data)))}};
}

}  // namespace

void FsService::call(std::string_view command, const nlohmann::json& args, AnswerFn done) const {
  if (command == "read_file" || command == "read_text_file") {
    const bool as_text = command == "read_text_file";
    auto path = text_arg("plugin:fs|" + std::string(command), args, "path");
    if (!path) return done(err(path.error()));
    auto checked = scope_.check(*path);
    if (!checked) return done(err(checked.error()));
    // A file of many megabytes takes seconds; the thread owns all it uses.
    auto reply = std::make_shared<AnswerFn>(std::move(done));
    try {
      std::thread([p = std::move(*checked), as_text, reply] { (*reply)(read_answer(p, as_text)); }).detach();
    } catch (const std::system_error& e) {
      (*reply)(err(std::string("the file can't be read now: ") + e.what()));
    }
    return;
  }
  done(answer_now(command, args));
}

Result<Answer> FsService::answer_now(std::string_view command, const nlohmann::json& args) const {
  const std::string full = "plugin:fs|" + std::string(command);
  const bool known = command == "exists" || command == "stat" || command == "lstat" || command == "read_dir" ||
                     command == "mkdir";
  if (!known) return err(kNotSupported);

  auto path_text = text_arg(full, args, "path");
  if (!path_text) return err(path_text.error());

  if (command == "lstat") {
    // The link itself is asked about, so only the folder that holds it is resolved.
    fs::path raw(*path_text);
    if (!raw.is_absolute() || path_text->find('\0') != std::string::npos) return err("forbidden path: " + *path_text);
    fs::path normal = raw.lexically_normal();
    fs::path target = normal.has_filename() ? canonical_path(normal.parent_path()) / normal.filename()
                                            : canonical_path(normal);
    if (!scope_.admits(target)) return err("forbidden path: " + *path_text);
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return err(os_error(target, errno));
    return Answer{stat_json(st)};
  }

  auto checked = scope_.check(*path_text);
  if (!checked) return err(checked.error());
  const fs::path& p = *checked;

  if (command == "exists") {
    struct stat st {};
    return Answer{nlohmann::json(::stat(p.c_str(), &st) == 0)};
  }
  if (command == "stat") {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return err(os_error(p, errno));
    return Answer{stat_json(st)};
  }
  if (command == "read_dir") {
    std::error_code ec;
    nlohmann::json entries = nlohmann::json::array();
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      auto status = it->symlink_status(e2);
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", fs::is_directory(status)},
                         {"isFile", fs::is_regular_file(status)},
                         {"isSymlink", fs::is_symlink(status)}});
    }
    if (ec) return err(os_error(p, ec.value()));
    return Answer{std::move(entries)};
  }
  // mkdir
  auto recursive = flag_arg(full, args, "recursive", false);
  if (!recursive) return err(recursive.error());
  std::error_code ec;
  if (*recursive) {
    fs::create_directories(p, ec);
  } else if (!fs::create_directory(p, ec) && !ec) {
    return err(os_error(p, EEXIST));
  }
  if (ec) return err(os_error(p, ec.value()));
  return Answer{nlohmann::json(nullptr)};
}

}  // namespace vorblant::shell
