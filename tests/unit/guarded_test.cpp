/*
 * Pins down how Guarded hands out its value through lock objects and when it becomes poisoned,
 * then how Result carries a value or an error text. An exception that unwinds a held lock poisons
 * the Guarded, and from then on both lock and try_lock throw Unrecoverable.
 */
#include "platform/guarded.hpp"
#include "platform/result.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vorblant {
namespace {

TEST(Guarded, ExceptionWhileHeldPoisonsForGood) {
  Guarded<int> g(1);
  EXPECT_THROW(
      {
        auto lock = g.lock();
        *lock = 2;
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_TRUE(g.is_poisoned());
  EXPECT_THROW(g.lock(), Unrecoverable);
  EXPECT_THROW(g.lock(), Unrecoverable);  // the mark is never cleared
  EXPECT_THROW(g.try_lock(), Unrecoverable);
}

TEST(Guarded, NormalReleaseAndExceptionOutsideTheLockDoNotPoison) {
  Guarded<int> g(1);
  { *g.lock() = 5; }
  try {
    auto lock = g.lock();
    // Once released, the lock object no longer holds anything when the exception unwinds it, so
    // nothing is poisoned.
    lock.release();
    throw std::runtime_error("after release");
  } catch (const std::runtime_error&) {
  }
  // A lock taken while an exception is already in flight (a destructor during unwinding)
  // and released normally inside it must not poison either.
  struct TakesLockInDestructor {
    Guarded<int>& g;
    // Runs during unwinding, so merely asking whether an exception is in flight would poison
    // wrongly here. The increment turns the 5 from above into the 6 checked at the end.
    ~TakesLockInDestructor() { *g.lock() += 1; }
  };
  try {
    TakesLockInDestructor t{g};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(g.is_poisoned());
  EXPECT_EQ(*g.lock(), 6);
}

TEST(Guarded, TryLockFailsWhileHeldElsewhere) {
  Guarded<int> g(0);
  auto held = g.lock();
  std::thread other([&] { EXPECT_FALSE(g.try_lock().has_value()); });
  // Joined before the release, so the attempt surely happens while the lock is held.
  other.join();
  held.release();
  auto again = g.try_lock();
  ASSERT_TRUE(again.has_value());
  **again = 3;
}

TEST(Guarded, SerialisesWriters) {
  Guarded<long> g(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // The temporary lock lives to the end of the full expression and so covers both the read and
      // the write. Without that, increments could be lost and the sum fall short of 4 * 10000.
      for (int i = 0; i < 10000; ++i) ++*g.lock();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(*g.lock(), 40000);
}

TEST(ResultType, HoldsValueOrOneText) {
  Result<int> good = 4;
  Result<int> bad = err("Keine laufende Aufnahme.");
  Result<void> done;
  Result<void> failed = err("x");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Keine laufende Aufnahme.");
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(failed.error(), "x");
}

}  // namespace
}  // namespace vorblant
