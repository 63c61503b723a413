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
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::atomic<int> queued{0};
  bool stopping = false;

  void serve() {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [this] { return stopping || !jobs.empty(); });
      if (jobs.empty()) return;
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      try {
        job();
      } catch (const Unrecoverable& e) {
        end_process_unrecoverable(e.what());
      }
      // A job's captures may hold the last owner of the OrderedWaits; they go while this
      // thread still holds the queue.
      job = nullptr;
      --queued;
      lock.lock();
    }
  }
};

OrderedWaits::OrderedWaits()
    : queue_(std::make_shared<Queue>()), helper_([queue = queue_] { queue->serve(); }) {}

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

void OrderedWaits::run(const std::function<bool()>& try_now, std::function<void()> wait_and_do) {
  try {
    if (queue_->queued.load() == 0 && try_now()) return;
  } catch (const Unrecoverable& e) {
    end_process_unrecoverable(e.what());
  }
  ++queue_->queued;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(wait_and_do));
  }
  queue_->wake.notify_one();
}

void end_process_unrecoverable(const char* what) {
  std::fprintf(stderr, "Vorblant Desktop: unrecoverable error: %s\n", what);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace vorblant
