// The client library loaded at run time: its seven exports bound by name,
// the stubs that stand in before a load and after an unload, and a library
// that lacks an export.
#include "desktop/client/fontlibapi/loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace qv::desktop {
namespace {
namespace loader_test {

using L = TFontLibraryLoader;

struct LoaderTest : ::testing::Test {
  void SetUp() override { ::setenv("QV_REAL_NIMBREL", QV_NIMBREL_LIBRARY, 1); }
  // As the program does: the library's units end before it is unloaded.
  void TearDown() override {
    if (L::Loaded() && !IsStub(L::FinalizeLibrary))
      L::FinalizeLibrary();
    L::UnLoadLibrary();
  }
  template <class F>
  static bool IsStub(F aPointer) {
    return aPointer == &detail::TNotLoadedStub<F>::Call;
  }
};

// Calls every export once; the message of each that raised, "" for one that ran.
std::vector<std::string> CallEveryExport() {
  const std::vector<std::function<void()>> calls = {
      [] { L::GetClientInterface(nullptr, nullptr, nullptr); },
      // Ending the library's units is left to the tear-down.
      [] {
        if (LoaderTest::IsStub(L::FinalizeLibrary))
          L::FinalizeLibrary();
      },
      [] { L::IsServiceInstalled(); },
      [] { L::IsServiceRunning(); },
      [] { L::IsProxyRunning(); },
      [] { L::IsProxyConnected(); },
      [] { L::StartProxy(); }};
  std::vector<std::string> results;
  for (const auto& call : calls) {
    try {
      call();
      results.emplace_back();
    } catch (const EModuleLoaderException& e) {
      results.push_back(e.Message());
    }
  }
  return results;
}

TEST_F(LoaderTest, TheRealLibraryBindsEveryExportAndUnloadingPutsTheStubsBack) {
  ASSERT_TRUE(L::LoadLibrary(QV_NIMBREL_LIBRARY));
  EXPECT_TRUE(L::Loaded());
  EXPECT_EQ(L::GetClientInterface(nullptr, nullptr, nullptr), fontlib::kClientBadArguments);
  EXPECT_FALSE(L::IsServiceInstalled());  // nothing recorded under this test's root
  EXPECT_FALSE(L::IsProxyRunning());

  try {
    L::LoadLibrary(QV_NIMBREL_LIBRARY);
    ADD_FAILURE() << "a second load went through";
  } catch (const EModuleLoaderException& e) {
    EXPECT_EQ(e.Message(), "Library has already been loaded!");
  }

  L::UnLoadLibrary();
  EXPECT_FALSE(L::Loaded());
  EXPECT_EQ(CallEveryExport(), std::vector<std::string>(7, ": Module not loaded, call .LoadModule first"));
  L::UnLoadLibrary();  // nothing loaded: nothing happens
  EXPECT_EQ(CallEveryExport(), std::vector<std::string>(7, ": Module not loaded, call .LoadModule first"));
}

TEST_F(LoaderTest, AMissingLibraryIsFalseAndLoadsNothing) {
  EXPECT_FALSE(L::LoadLibrary("/nonexistent/libNimbrel.so"));
  EXPECT_FALSE(L::Loaded());
  EXPECT_TRUE(L::LoadLibrary(QV_NIMBREL_LIBRARY));
}

TEST_F(LoaderTest, ALibraryLackingAnExportStaysLoadedWithTheExportsBeforeItBound) {
  EXPECT_FALSE(L::LoadLibrary(QV_STUB_NOEXPORT));
  EXPECT_TRUE(L::Loaded());
  const std::vector<std::string> results = CallEveryExport();
  // Bound before the missing one; the rest keep their stubs.
  EXPECT_EQ(results[0], "");
  EXPECT_EQ(results[1], "");
  for (std::size_t i = 2; i < results.size(); ++i)
    EXPECT_EQ(results[i], ": Module not loaded, call .LoadModule first") << i;
  try {
    L::LoadLibrary(QV_NIMBREL_LIBRARY);
    ADD_FAILURE() << "a load over a loaded library went through";
  } catch (const EModuleLoaderException& e) {
    EXPECT_EQ(e.Message(), "Library has already been loaded!");
  }
}

TEST(LoaderTexts, ErrorCodesHaveTheirTexts) {
  EXPECT_STREQ(QVLMXErrorCodeText(TQVLMXErrorCode::ecUnknown), "Unknown");
  EXPECT_STREQ(QVLMXErrorCodeText(TQVLMXErrorCode::ecDiskFull), "Disk full");
}

} // namespace loader_test
} // namespace
} // namespace qv::desktop
