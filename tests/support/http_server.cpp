/*
 * Accepts loopback connections on one thread and gives each a worker, which reads the request
 * head, records it and passes it to the handler with a connection to answer on. One mutex guards
 * the shutdown flag, the open descriptors, the workers and the recorded requests. Destruction sets
 * the flag and shuts the sockets down to free blocked threads, then joins the acceptor before the
 * workers. A handler has to return once that happens, or the destructor waits forever.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vorblant::test {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char above
           // 0x7F can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Reads up to the blank line that ends the request head; false when the peer closed first.
bool read_head(int fd, std::string& head) {
  char c = 0;
  while (head.find("\r\n\r\n") == std::string::npos) {
    // One byte at a time, so nothing after the blank line is taken from the socket.
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n <= 0) return false;
    head.push_back(c);
  }
  return true;
}

HttpRequestSeen parse_head(const std::string& head) {
  HttpRequestSeen request;
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const std::size_t space1 = first.find(' ');
  const std::size_t space2 = first.find(' ', space1 + 1);
  request.method = first.substr(0, space1);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // index 4.
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  std::size_t pos = line_end + 2;
  while (true) {
    line_end = head.find("\r\n", pos);
    // An empty line, where the next CRLF starts right at pos, ends the headers.
    if (line_end == std::string::npos || line_end == pos) break;
    const std::string line = head.substr(pos, line_end - pos);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      request.headers.emplace_back(line.substr(0, colon), line.substr(value));
    }
    pos = line_end + 2;
  }
  return request;
}

}  // namespace

std::string HttpRequestSeen::header(std::string_view name) const {
  // With a repeated header the first one sent wins.
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

bool HttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL a peer that
    // has gone would raise SIGPIPE and end the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void HttpConnection::respond(int status, std::string_view reason,
                             const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body,
                             bool with_length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // Without a length the client finds the end of the body by the close, which serve() does once
  // the handler returns.
  head += with_length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "Connection: close\r\n";
  head += "\r\n";
  if (send(head)) send(body);
}

void HttpConnection::wait_for_shutdown() {
  std::unique_lock lock(server_.mutex_);
  // The predicate also covers a shutdown that began before this call, whose notification would
  // otherwise be missed.
  server_.shutdown_cv_.wait(lock, [this] { return server_.shutting_down_; });
}

LocalHttpServer::LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back for base_url().
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, when the socket is listening and every member the thread uses is constructed.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LocalHttpServer::~LocalHttpServer() {
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    // Wakes the acceptor and any worker blocked on its peer.
    ::shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  shutdown_cv_.notify_all();
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // With the acceptor joined no worker can be added. They are joined outside the lock because
    // serve() takes it to finish.
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  ::close(listen_fd_);
}

std::string LocalHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequestSeen> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalHttpServer::accept_loop() {
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // Checked under the lock: a connection accepted during destruction is either listed before the
    // destructor walks open_fds_, or closed here.
    if (fd < 0 || shutting_down_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LocalHttpServer::serve(int fd) {
  // One request per connection is all the clients under test need; the response says so.
  std::string head;
  if (read_head(fd, head)) {
    HttpRequestSeen request = parse_head(head);
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so a test that has its response finds the request in
      // requests().
      requests_.push_back(request);
    }
    HttpConnection connection(fd, *this);
    handler_(request, connection);
  }
  // Removing and closing under one lock keeps the destructor from shutting down a descriptor
  // number that has already been closed and reused.
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace vorblant::test
