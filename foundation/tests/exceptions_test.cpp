/*
 * Checks how classes derived from TObjectEx raise exceptions with formatted text, and how
 * TSingleton creates and frees its instance. The exception tests throw through TWidget, which
 * names its own family class, and through TPlain, which names none, then compare message and class
 * name. The singleton tests each use a payload type of their own, because a test leaves the
 * singleton of its type in a used state.
 */
#include "foundation/oop/patterns/singleton.h"
#include "foundation/rtl/format.h"
#include "foundation/utils/exceptions.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

namespace {
namespace exceptions_test {

using namespace qv;

QV_DECLARE_EXCEPTION(EWidgetException, Exception);

class TWidget : public TObjectEx {
  QV_OBJECT(TWidget, EWidgetException)
public:
  [[noreturn]] void Fail(int n) { RaiseError("Fail: %d of %s", {n, "widgets"}); }
};

// Without QV_OBJECT there is no family class, so RaiseError falls back to the base Exception.
class TPlain : public TObjectEx {};

TEST(ObjectEx, RaisesTheFamilyExceptionWithFormattedText) {
  TWidget w;
  try {
    w.Fail(3);
    FAIL();
  } catch (const EWidgetException& e) {
    EXPECT_EQ(e.Message(), "Fail: 3 of widgets");
    EXPECT_STREQ(e.ClassName(), "EWidgetException");
    EXPECT_NE(e.ExceptAddr(), nullptr);
  }
  // A format that does not fit its arguments still raises the family's class.
  try {
    TWidget::RaiseError("%d", {"x"});
  } catch (const EWidgetException& e) {
    EXPECT_EQ(e.Message().rfind("Format raised an EConvertError exception for ", 0), 0u);
  }
  EXPECT_THROW(TPlain::RaiseError("plain"), Exception);
  try {
    TPlain::RaiseError("plain");
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
  }
}

TEST(ObjectEx, RaiseErrorAsPrefixesTheClassName) {
  try {
    TWidget::RaiseErrorAs<EConvertError>("Load: %s", {"bad"});
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "TWidget.Load: bad");
  }
}

TEST(ObjectEx, ObjectsAreNeverEqualAndHaveTheirClassName) {
  TWidget w;
  EXPECT_FALSE(w.Equals(&w));
  EXPECT_EQ(w.ToString(), "");
  EXPECT_EQ(w.ClassName(), "TWidget");
}

// Counts constructor runs, so a second construction by a racing thread would show as 2.
std::atomic<int> gCreated{0};
struct TCounted {
  TCounted() { ++gCreated; }
  int value = 7;
};
struct TUnused {};

TEST(Singleton, CreatedOnceAcrossThreadsAndGoneAfterFree) {
  std::vector<std::thread> threads;
  std::atomic<int> sum{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { sum += TSingleton<TCounted>::Instance().value; });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(gCreated.load(), 1);
  // Each of the 8 threads adds the initialised value 7, so 8 * 7 = 56 shows that none of them saw
  // a half-built object.
  EXPECT_EQ(sum.load(), 56);
  TSingleton<TCounted>::FreeInstance();
  try {
    TSingleton<TCounted>::Instance();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "You are too late, as I'm already gone...");
  }
  try {
    TSingleton<TCounted>::FreeInstance();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "This singleton has already been freed!");
  }
}

TEST(Singleton, FreeBeforeUseStillAllowsCreation) {
  TSingleton<TUnused>::FreeInstance();
  EXPECT_FALSE(TSingleton<TUnused>::HasInstance());
  TSingleton<TUnused>::Instance();
  EXPECT_TRUE(TSingleton<TUnused>::HasInstance());
  // The early call with nothing to free has used up the one permitted free, so this one throws
  // although an instance now exists.
  EXPECT_THROW(TSingleton<TUnused>::FreeInstance(), Exception);
}

} // namespace exceptions_test
} // namespace
