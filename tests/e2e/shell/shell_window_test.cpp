// The framework in a real window under Xvfb: the app protocol, command calls, events, windows
// by label and the event loop's end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include "embedded/e2e_pages.hpp"
#include "shell/app.hpp"

namespace vorblant::shell {
namespace {

void use_test_display() {
  std::ifstream in(std::string(VB_BINARY_DIR) + "/xvfb/display");
  std::string display;
  if (in >> display) setenv("DISPLAY", display.c_str(), 1);
}

Context test_context() {
  Context ctx = generate_context(compiled_in_assets());
  ctx.assets = embedded::e2e_pages();
  return ctx;
}

WindowSpec page_window(const std::string& label, const std::string& title) {
  WindowSpec spec;
  spec.label = label;
  spec.title = title;
  spec.width = 800;
  spec.height = 600;
  spec.min_width = 400;
  spec.min_height = 300;
  spec.url = "index.html";
  return spec;
}

std::string run_text(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Asks the window with this title to close, as a window manager's close button does
// (WM_DELETE_WINDOW), over a connection of the test's own.
bool close_window(const std::string& title) {
  std::string id = run_text("xdotool search --name '^" + title + "$' | head -n1");
  if (id.empty()) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(std::stoul(id));
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XCloseDisplay(display);
  return sent != 0;
}

// Whether a thread of this process waits in the kernel for the other end of a FIFO, as an
// open without O_NONBLOCK does until a writer comes.
bool a_thread_waits_for_a_fifo_writer() {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream wchan(task.path() / "wchan");
    std::string where;
    if (wchan >> where && where == "wait_for_partner") return true;
  }
  return false;
}

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    use_test_display();
    setenv("HOME", (std::string(VB_BINARY_DIR) + "/xvfb/home").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
  }
};

TEST_F(ShellWindow, PageCallsCommandsHearsEventsAndTheLoopEndsWithTheLastWindow) {
  const std::string fifo = std::string(std::getenv("HOME")) + "/e2e-fifo";
  std::filesystem::create_directories(std::getenv("HOME"));
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Should the read of the FIFO wait for a writer, it never ends; this writer lets it go on, so
  // the test fails instead of hanging. It looks for the wait itself, whatever the page's pace.
  std::atomic<bool> reported{false}, stuck{false};
  std::thread watchdog([&] {
    while (!reported && !stuck) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (a_thread_waits_for_a_fifo_writer()) {
        stuck = true;
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      }
    }
  });
  nlohmann::json report;
  std::vector<std::string> windows_seen;
  std::vector<std::string> loads;
  Builder builder;
  builder.fs_service().dialog_service().shell_service();
  builder.invoke_handler([&](CommandCall& call) {
    windows_seen.push_back(call.window_label);
    if (call.name == "e2e_echo") {
      call.reply(call.args);
    } else if (call.name == "e2e_later") {
      // Answered from a worker thread, as the task commands do.
      std::thread([reply = call.reply] { reply(nlohmann::json("from a worker")); }).detach();
    } else if (call.name == "e2e_emit") {
      std::thread([app = call.app, reply = call.reply] {
        // A native text need not be UTF-8 (a file or device name).
        (void)app->emit("e2e-ping", {{"n", 42}, {"name", "Mikro\xff"}});
        reply(nlohmann::json(nullptr));
      }).detach();
    } else if (call.name == "e2e_fifo") {
      call.reply(nlohmann::json(fifo));
    } else if (call.name == "e2e_report") {
      report = call.args;
      reported = true;
      call.reply(nlohmann::json(nullptr));
      // The screenshot once the page has had time to paint; then the window is closed from
      // outside, as a window manager would, and the loop must end by itself.
      call.app->run_on_main_thread([] {
        g_timeout_add(1000, [](gpointer) -> gboolean {
          if (const char* dir = std::getenv("VB_ARTIFACTS"); dir && *dir) {
            std::string cmd = "import -window root '" + std::string(dir) + "/shell-window.png'";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
          }
          EXPECT_TRUE(close_window("Shell E2E"));
          return G_SOURCE_REMOVE;
        }, nullptr);
      });
    } else {
      return false;
    }
    return true;
  });
  builder.setup([&](AppHandle& app) -> Result<void> {
    auto spec = page_window("main", "Shell E2E");
    spec.on_page_load = [&](const PageLoad& load) {
      loads.push_back(std::string(load.phase == PageLoad::Phase::Started ? "start " : "finish ") + load.url);
    };
    return app.create_window(spec);
  });
  auto app = builder.build(test_context());
  ASSERT_TRUE(app.ok()) << app.error();
  auto ran = (*app)->run();
  reported = true;
  watchdog.join();
  ::unlink(fifo.c_str());
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_FALSE(stuck) << "reading the FIFO waited for a writer";

  ASSERT_FALSE(report.is_null()) << "the page never reported";
  EXPECT_EQ(report["hasApi"], true);
  EXPECT_EQ(report["echo"]["ok"], (nlohmann::json{{"text", "Grüße"}, {"n", 3}}));
  EXPECT_EQ(report["later"]["ok"], "from a worker");
  EXPECT_EQ(report["blocking"], (nlohmann::json{{"text", "sync"}}));
  EXPECT_EQ(report["unknown"]["error"], "Command no_such_command not found");
  EXPECT_NE(report["write"]["error"].get<std::string>().find("not allowed"), std::string::npos);
  EXPECT_EQ(report["name"]["ok"], "Vorblant");
  EXPECT_EQ(report["menu"]["error"], "not supported on this platform");
  EXPECT_EQ(report["fifo"]["error"], "not a regular file: " + fifo);
  EXPECT_EQ(report["event"], (nlohmann::json{{"n", 42}, {"name", "Mikro\uFFFD"}}));
  for (const auto& w : windows_seen) EXPECT_EQ(w, "main");
  EXPECT_EQ(loads, (std::vector<std::string>{"start vbapp://localhost/index.html",
                                             "finish vbapp://localhost/index.html"}));
}

// Whether this process has the file open: while a read runs, its descriptor is in /proc.
bool file_is_open(const std::filesystem::path& file) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code gone;
    if (std::filesystem::read_symlink(fd.path(), gone) == file) return true;
  }
  return false;
}

TEST_F(ShellWindow, ALargeFileIsReadWhileTheLoopGoesOn) {
  // 64 MiB of text with umlauts: a read of this size took the main loop many seconds.
  const std::string line = "Grüße aus der Datei 0123456789\n", tail = "ENDE";
  const std::size_t lines = (64u << 20) / line.size();
  const auto big = std::filesystem::path(std::getenv("HOME")) / "e2e-big.txt";
  std::filesystem::create_directories(big.parent_path());
  {
    std::ofstream out(big, std::ios::binary);
    for (std::size_t i = 0; i < lines; ++i) out << line;
    out << tail;
  }
  std::shared_ptr<App> app_ref;
  nlohmann::json report;
  int seen_reading = 0;
  Builder builder;
  builder.fs_service();
  builder.invoke_handler([&](CommandCall& call) {
    if (call.name == "e2e_big_file") {
      call.reply(nlohmann::json{{"path", big.string()}, {"line", line}, {"lines", lines}, {"tail", tail}});
    } else if (call.name == "e2e_during") {
      // On the main loop: the read is under way on another thread right now.
      if (file_is_open(big)) ++seen_reading;
      call.reply(nlohmann::json(nullptr));
    } else if (call.name == "e2e_report") {
      report = call.args;
      call.reply(nlohmann::json(nullptr));
      app_ref->quit();
    } else {
      return false;
    }
    return true;
  });
  builder.setup([&](AppHandle& app) -> Result<void> {
    auto spec = page_window("main", "Shell read");
    spec.url = "read.html";
    return app.create_window(spec);
  });
  auto app = builder.build(test_context());
  ASSERT_TRUE(app.ok()) << app.error();
  app_ref = *app;
  ASSERT_TRUE((*app)->run().ok());
  std::filesystem::remove(big);
  ASSERT_FALSE(report.is_null()) << "the page never reported";
  EXPECT_EQ(report["error"], nullptr);
  EXPECT_EQ(report["same"], true) << "a text of " << report["length"] << " characters arrived";
  EXPECT_GT(seen_reading, 0) << "no call was answered while the file was being read: " << report.dump();
}

TEST_F(ShellWindow, WindowsByLabelAndHiddenWindowsKeepTheLoopAlive) {
  Builder builder;
  std::vector<std::string> log;
  std::shared_ptr<App> app_ref;
  builder.setup([&](AppHandle& app) -> Result<void> {
    auto made = app.create_window(page_window("main", "Shell main"));
    if (!made) return made;
    auto again = app.create_window(page_window("main", "Shell twice"));
    log.push_back(again ? "second main built" : again.error());
    // From a worker thread: marshalled to the main thread and waited for.
    std::thread([&, handle = app_ref] {
      auto aux = handle->create_window(page_window("aux", "Shell aux"));
      log.push_back(aux ? "aux built" : aux.error());
      log.push_back(handle->has_window("aux") ? "aux found" : "aux missing");
      auto hidden = handle->hide_window("aux");
      log.push_back(hidden ? "aux hidden" : hidden.error());
      log.push_back(handle->hide_window("nosuch").ok() ? "nosuch hidden" : handle->hide_window("nosuch").error());
      handle->run_on_main_thread([&, handle] {
        gdk_display_sync(gdk_display_get_default());  // the X server has seen the hiding
        EXPECT_EQ(run_text("xdotool search --onlyvisible --name '^Shell aux$'"), "");
        log.push_back(run_text("xdotool search --name '^Shell main$' getwindowgeometry | grep Geometry"));
        EXPECT_TRUE(close_window("Shell main"));
        // Once "main" is gone, only the hidden window is left and the loop still runs.
        g_timeout_add(20, [](gpointer data) -> gboolean {
          auto* log = static_cast<std::vector<std::string>*>(data);
          static int rounds = 0;
          if (run_text("xdotool search --name '^Shell main$'").size() && ++rounds < 500) return G_SOURCE_CONTINUE;
          log->push_back(rounds < 500 ? "main closed" : "main never closed");
          log->push_back("loop alive");
          EXPECT_TRUE(close_window("Shell aux"));
          return G_SOURCE_REMOVE;
        }, &log);
      });
    }).detach();
    return {};
  });
  auto app = builder.build(test_context());
  ASSERT_TRUE(app.ok()) << app.error();
  app_ref = *app;
  ASSERT_TRUE((*app)->run().ok());
  EXPECT_EQ(log, (std::vector<std::string>{"a window with the label \"main\" already exists", "aux built", "aux found",
                                           "aux hidden", "Window 'nosuch' not found", "  Geometry: 800x600",
                                           "main closed", "loop alive"}));
  // After the loop, calls from other threads fail instead of waiting for ever.
  std::string late;
  std::thread([&] { late = app_ref->create_window(page_window("late", "late")).error(); }).join();
  EXPECT_EQ(late, "the application has ended");
}

TEST_F(ShellWindow, AFailingSetupHookEndsTheStartWithItsError) {
  Builder builder;
  builder.setup([](AppHandle&) -> Result<void> { return err("global shortcut Super+Shift+R is taken"); });
  auto app = builder.build(test_context());
  ASSERT_TRUE(app.ok()) << app.error();
  auto ran = (*app)->run();
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error(), "Failed to setup app: global shortcut Super+Shift+R is taken");
}

}  // namespace
}  // namespace vorblant::shell
