#include "lib/ordered_waits.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/guarded.hpp"

namespace vorblant {

struct OrderedWaits::Queue {
  struct Job {
    std::function<void()> work;
    std::shared_ptr<AppHandle> app;
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::atomic<int> queued{0};
  bool stopping = false;

  static void serve(const std::shared_ptr<Queue>& queue) {
    std::unique_lock lock(queue->mutex);
    while (true) {
      queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
      if (queue->jobs.empty()) return;
      Job job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
      lock.unlock();
      try {
        job.work();
      } catch (const Unrecoverable& e) {
        end_process_unrecoverable(e.what());
      }
      // The job's answer is on its way through the main loop; until the main loop has given
      // it, a call there must not be answered at once, so the count goes down behind it.
      if (job.app) {
        job.app->run_on_main_thread([queue] { --queue->queued; });
      } else {
        --queue->queued;
      }
      // A job's captures may hold the last owner of the OrderedWaits; they go while this
      // thread still holds the queue.
      job = {};
      lock.lock();
    }
  }
};

OrderedWaits::OrderedWaits()
    : queue_(std::make_shared<Queue>()), helper_([queue = queue_] { Queue::serve(queue); }) {}

OrderedWaits::~OrderedWaits() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->wake.notify_all();
  if (helper_.get_id() == std::this_thread::get_id()) {
    helper_.detach();
  } else {
    helper_.join();
  }
}

int OrderedWaits::queued() const { return queue_->queued.load(); }

void OrderedWaits::run(const std::shared_ptr<AppHandle>& app, const std::function<bool()>& try_now,
                       std::function<void()> wait_and_do) {
  try {
    if (queue_->queued.load() == 0 && try_now()) return;
  } catch (const Unrecoverable& e) {
    end_process_unrecoverable(e.what());
  }
  ++queue_->queued;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back({std::move(wait_and_do), app});
  }
  queue_->wake.notify_one();
}

void end_process_unrecoverable(const char* what) {
  std::fprintf(stderr, "Vorblant Desktop: unrecoverable error: %s\n", what);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace vorblant
