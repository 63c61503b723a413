#include "lib/ordered_waits.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <asio/post.hpp>

#include "platform/guarded.hpp"

namespace vorblant {

OrderedWaits::~OrderedWaits() { helper_.join(); }

void OrderedWaits::run(const std::function<bool()>& try_now, std::function<void()> wait_and_do) {
  try {
    if (queued_.load() == 0 && try_now()) return;
  } catch (const Unrecoverable& e) {
    end_process_unrecoverable(e.what());
  }
  ++queued_;
  asio::post(helper_, [this, job = std::move(wait_and_do)] {
    try {
      job();
    } catch (const Unrecoverable& e) {
      end_process_unrecoverable(e.what());
    }
    --queued_;
  });
}

void end_process_unrecoverable(const char* what) {
  std::fprintf(stderr, "Vorblant Desktop: unrecoverable error: %s\n", what);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace vorblant
