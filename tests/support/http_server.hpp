#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients. Each connection is served
// on a thread of its own by the test's handler, which writes the raw response, so a test can
// also answer badly: drop the connection, stall, lie about the length.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vorblant::test {

struct HttpRequestSeen {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of a header, case-insensitive; empty when absent.
  std::string header(std::string_view name) const;
};

class HttpConnection {
 public:
  // Writes bytes as they are; false once the peer is gone.
  bool send(std::string_view bytes);
  // A complete response with the given status line text, headers and body; a Content-Length
  // header is added unless with_length is false (then the connection closes after the body).
  void respond(int status, std::string_view reason, const std::vector<std::pair<std::string, std::string>>& headers,
               std::string_view body, bool with_length = true);
  // Blocks until the server is being destroyed (for stalled transfers).
  void wait_for_shutdown();

 private:
  friend class LocalHttpServer;
  HttpConnection(int fd, class LocalHttpServer& server) : fd_(fd), server_(server) {}
  int fd_;
  class LocalHttpServer& server_;
};

class LocalHttpServer {
 public:
  using Handler = std::function<void(const HttpRequestSeen&, HttpConnection&)>;

  explicit LocalHttpServer(Handler handler);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::vector<HttpRequestSeen> requests() const;

 private:
  friend class HttpConnection;
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable shutdown_cv_;
  bool shutting_down_ = false;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<HttpRequestSeen> requests_;
};

}  // namespace vorblant::test
