#pragma once
// Answers given on the main loop that may have to wait for a lock held for long: stop_recording
// holds is_recording through a whole transcription, and the window must keep repainting. Such
// work runs at once when it needs no waiting; otherwise it waits on a helper thread of its own,
// one job after another in the order handed over, and every later job queues behind it so the
// answers keep the order of the calls.
#include <functional>
#include <memory>
#include <thread>

#include "platform/app_handle.hpp"

namespace vorblant {

class OrderedWaits {
 public:
  OrderedWaits();
  // Waits for the jobs still queued, unless a job on the helper thread let go of the last
  // owner: that thread can't wait for itself and ends once its queue is empty.
  ~OrderedWaits();
  OrderedWaits(const OrderedWaits&) = delete;
  OrderedWaits& operator=(const OrderedWaits&) = delete;

  // Call from one thread, the main thread of `app`. `try_now` does the work unless it would
  // have to wait, and says whether it did; when it didn't, or when jobs are queued,
  // `wait_and_do` runs on the helper thread. Its answer reaches the pages through the main
  // loop of `app`, so the job counts as queued until that loop has run what the job queued
  // there: an answer given at once never overtakes one still on its way. Without an `app` it
  // counts until `wait_and_do` returns. An Unrecoverable error in either ends the process, as
  // it would on the main thread.
  void run(const std::shared_ptr<AppHandle>& app, const std::function<bool()>& try_now,
           std::function<void()> wait_and_do);

  // Jobs handed to the helper thread whose answers the main loop has not yet delivered.
  int queued() const;

 private:
  // Shared with the helper thread, which may outlive this object.
  struct Queue;
  std::shared_ptr<Queue> queue_;
  std::thread helper_;
};

// Writes the message of an unrecoverable error met where the main loop's work runs and ends
// the process with exit code 101.
[[noreturn]] void end_process_unrecoverable(const char* what);

}  // namespace vorblant
