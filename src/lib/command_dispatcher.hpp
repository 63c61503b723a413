#pragma once
// The invoke handler: the program's seventeen commands by name, and beside them the start
// page's three commands for its protected secrets. Four are answered on the calling (main)
// thread; the others run as tasks on a pool of worker threads.
#include <cstddef>
#include <memory>
#include <optional>

#include <asio/thread_pool.hpp>

#include "lib/ordered_waits.hpp"
#include "lib/update_check.hpp"
#include "platform/app_handle.hpp"
#include "platform/audio_host.hpp"
#include "platform/http.hpp"
#include "platform/open_uri.hpp"
#include "platform/secret_store.hpp"
#include "whisper/download.hpp"

namespace vorblant {

// What the command bodies work with besides the AppState of the calling application.
struct CommandServices {
  platform::AudioHost* audio_host = nullptr;        // none: platform::default_audio_host()
  std::shared_ptr<platform::HttpClient> http;       // none: platform::make_http_client()
  platform::UriOpener open_uri;                     // none: platform::open_with_default_handler
  ReleaseSource releases = default_release_source();
  whisper::DownloadSettings downloads;
  std::shared_ptr<platform::SecretStore> secrets;   // none: the Secret Service
  std::optional<DocumentScript> app_document_script;  // window "app"'s bridge; required
  std::size_t worker_threads = 0;                   // none: at least 4, one per core
};

class CommandDispatcher {
 public:
  // Throws std::invalid_argument without a document script for window "app".
  explicit CommandDispatcher(CommandServices services);
  // Waits for the tasks still running and those not yet begun; never called on one of its
  // own workers, which can't wait for itself: a task holds the application and so its invoke
  // handler, which therefore doesn't keep the dispatcher alive.
  ~CommandDispatcher();
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  // Takes charge of a call of one of the command names and returns true; false, answering
  // nothing, for any other name. Called on the main thread, in the order the calls arrive.
  // An immediate answer that must wait for a lock waits off the main loop, in the
  // OrderedWaits of the managed state (shared with the shortcut handler, so presses and
  // answers keep their order), or in the dispatcher's own when none is registered.
  bool dispatch(CommandCall& call);

 private:
  void answer_at_once(CommandCall& call);
  void run_task(CommandCall& call);

  std::shared_ptr<const CommandServices> services_;
  OrderedWaits own_waits_;
  asio::thread_pool workers_;
};

// The dispatcher as the framework's invoke handler. The handler doesn't own it: a call that
// comes once the dispatcher has ended is left to the bridge, as a name it doesn't know.
InvokeHandler command_dispatcher(std::weak_ptr<CommandDispatcher> dispatcher);

}  // namespace vorblant
