/*
 * Checks that Describe() turns a caught exception into its text and a stack that begins at the
 * throw. The stack comes from a record of the thread's latest throw, so it can be shown only while
 * that record still belongs to the exception described.
 */
#include "agents/robustly/panic.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace lk::robustly {

// Named, exported throwers, so that their frames can be found in stacks.
[[gnu::noinline]] void PanicTestThrower() { throw std::logic_error("first"); }
[[gnu::noinline]] void PanicTestOtherThrower() { throw std::out_of_range("second"); }
[[gnu::noinline]] void PanicTestThrowText() { throw std::string("not an exception"); }

namespace {

// The exception_ptr keeps the exception alive after the handler ends, so it can be described
// later.
std::exception_ptr Catch(void (*fn)()) {
  try {
    fn();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

bool Has(const std::string& stack, const char* fn) { return stack.find(fn) != std::string::npos; }

TEST(Describe, ShowsTheThrowSite) {
  const Panic p = Describe(Catch(PanicTestThrower));
  EXPECT_EQ(p.value, "first");
  EXPECT_TRUE(p.stack.starts_with("#0 lk::robustly::PanicTestThrower()")) << p.stack;

  const Panic other = Describe(Catch(PanicTestThrowText));
  EXPECT_EQ(other.value, kUnknownException);
  EXPECT_TRUE(other.stack.starts_with("#0 lk::robustly::PanicTestThrowText()")) << other.stack;
}

TEST(Describe, FallsBackToTheCallerWhenTheRecordIsNotThisException) {
  // A later throw on this thread replaced the record.
  const std::exception_ptr first = Catch(PanicTestThrower);
  // Only the throw matters here, so the returned pointer is dropped.
  Catch(PanicTestOtherThrower);
  Panic p = Describe(first);
  EXPECT_EQ(p.value, "first");
  // Neither thrower may show up: the stack of the second would be wrong for the first exception.
  EXPECT_FALSE(Has(p.stack, "PanicTestThrower")) << p.stack;
  EXPECT_FALSE(Has(p.stack, "PanicTestOtherThrower")) << p.stack;
  EXPECT_TRUE(p.stack.starts_with("#0 ")) << p.stack;

  // Thrown in another thread.
  std::exception_ptr elsewhere;
  // The throw is recorded for that thread, not for the one that calls Describe() below.
  std::thread([&] { elsewhere = Catch(PanicTestOtherThrower); }).join();
  p = Describe(elsewhere);
  EXPECT_EQ(p.value, "second");
  EXPECT_FALSE(Has(p.stack, "PanicTestOtherThrower")) << p.stack;
}

}  // namespace
}  // namespace lk::robustly
