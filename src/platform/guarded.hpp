#pragma once
// A mutex that owns its value. A thread that leaves the lock through an exception marks it
// poisoned for good, because the value may be half-changed; every later lock is then an
// unrecoverable error.
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace vorblant {

// Thrown where the program can't go on safely. A command task ends on it (its message goes
// to stderr); on the main thread it ends the process.
class Unrecoverable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <typename T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    ~Lock() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Ends the hold early; the lock must not be used afterwards.
    void release() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Blocks until the mutex is free. Throws Unrecoverable when the mutex is poisoned.
  Lock lock() {
    mutex_.lock();
    return held();
  }

  // Takes the mutex only when it is free at once; nothing when another thread holds it.
  // Throws Unrecoverable when the mutex is poisoned.
  std::optional<Lock> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    return held();
  }

  bool is_poisoned() {
    std::lock_guard g(mutex_);
    return poisoned_;
  }

 private:
  // The mutex is taken: hands it out, or gives it back and throws when it is poisoned.
  Lock held() {
    if (poisoned_) {
      mutex_.unlock();
      throw Unrecoverable("PoisonError: a lock was poisoned by a thread that failed while holding it");
    }
    return Lock(this);
  }

  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace vorblant
