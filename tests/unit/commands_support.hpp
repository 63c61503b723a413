#pragma once
// Stand-ins for the command tests: an application with windows, a private home folder, a
// local HTTP server on 127.0.0.1, and calls through the dispatcher that can be awaited.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "lib/app_state.hpp"
#include "lib/command_dispatcher.hpp"
#include "startup_fakes.hpp"

namespace vorblant::testing {

// RecordingApp with windows by label: what was built and what was hidden.
class WindowedApp : public RecordingApp {
 public:
  Result<void> create_window(WindowSpec spec) override {
    std::lock_guard lock(windows_mutex_);
    if (fail_create) return err(*fail_create);
    if (windows_.count(spec.label)) return err("a window with label `" + spec.label + "` already exists");
    windows_[spec.label] = std::move(spec);
    return {};
  }
  Result<void> hide_window(const std::string& label) override {
    std::lock_guard lock(windows_mutex_);
    hidden_.push_back(label);
    return {};
  }
  bool has_window(const std::string& label) override {
    std::lock_guard lock(windows_mutex_);
    return windows_.count(label) > 0;
  }
  std::optional<WindowSpec> window(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? std::nullopt : std::optional<WindowSpec>(it->second);
  }
  std::vector<std::string> hidden() {
    std::lock_guard lock(windows_mutex_);
    return hidden_;
  }
  void add_main_window() { (void)create_window(WindowSpec{.label = "main"}); }

  std::optional<std::string> fail_create;

 private:
  std::mutex windows_mutex_;
  std::map<std::string, WindowSpec> windows_;
  std::vector<std::string> hidden_;
};

// A fresh, empty home folder for the test; the data folder (~/.vorblant) follows HOME.
class PrivateHome {
 public:
  PrivateHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vb-commands-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    setenv("HOME", dir_.c_str(), 1);
  }
  ~PrivateHome() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path recordings() const { return dir_ / ".vorblant" / "recordings"; }
  std::filesystem::path transcripts() const { return dir_ / ".vorblant" / "transcripts"; }
  std::filesystem::path models() const { return dir_ / ".vorblant" / "models"; }

 private:
  std::filesystem::path dir_;
};

// One HTTP/1.1 server on 127.0.0.1 and a port of the system's choice; one request per
// connection, answered by the handler.
class LocalHttpServer {
 public:
  struct Request {
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
  };
  struct Reply {
    int status = 200;
    std::string body;
  };
  using Handler = std::function<Reply(const Request&)>;

  explicit LocalHttpServer(Handler handler)
      : handler_(std::move(handler)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttpServer() {
    stopping_ = true;
    asio::ip::tcp::socket wake(io_);
    std::error_code ignored;
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      asio::ip::tcp::socket socket(io_);
      std::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) continue;
      asio::streambuf buffer;
      asio::read_until(socket, buffer, "\r\n\r\n", ec);
      if (ec) continue;
      std::istream in(&buffer);
      Request request;
      std::string method, version, line;
      in >> method >> request.target >> version;
      std::getline(in, line);
      while (std::getline(in, line) && line != "\r") {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (!value.empty() && value.back() == '\r') value.pop_back();
        request.headers[name] = value;
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      Reply reply = handler_(request);
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                         std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
      asio::write(socket, asio::buffer(head), ec);
      asio::write(socket, asio::buffer(reply.body), ec);
      socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  Handler handler_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// Calls a command through the dispatcher as the bridge does and hands back its answer later.
inline std::future<Result<nlohmann::json>> invoke(CommandDispatcher& dispatcher, std::shared_ptr<AppHandle> app,
                                                  std::string name, nlohmann::json args = nlohmann::json::object()) {
  auto promise = std::make_shared<std::promise<Result<nlohmann::json>>>();
  auto future = promise->get_future();
  CommandCall call{std::move(name), std::move(args), "main", std::move(app),
                   [promise](Result<nlohmann::json> answer) { promise->set_value(std::move(answer)); }};
  if (!dispatcher.dispatch(call)) promise->set_value(err("not handled by the dispatcher"));
  return future;
}

// The answer of a call, waited for; the test fails if none comes within a few minutes.
inline Result<nlohmann::json> answer_of(std::future<Result<nlohmann::json>> future) {
  if (future.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return err("no answer");
  }
  return future.get();
}

}  // namespace vorblant::testing
