// Client modules driven through their list: walk directions, a failing
// module skipped while the others run, dependency errors naming the
// feature's text form.
#include "desktop/client/gwmodule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::desktop {
namespace {
namespace gwmodule_test {

using fontlib::FeatureGuid;

// The dependency error in the last test prints this form, so its padding shows up inside the
// quotes there. A name of 12 characters gets four spaces, one of 16 gets none.
TEST(FeatureIdText, NamesArePaddedWithSpacesToSixteenCharacters) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"FONTOPERATOR", "FONTOPERATOR    "},
      {"SETTINGS", "SETTINGS        "},
      {"PREVIEWGENERATOR", "PREVIEWGENERATOR"},
      {"SUMMARYGENERATOR", "SUMMARYGENERATOR"},
      {"CYCLEMANAGER", "CYCLEMANAGER    "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FeatureIdText(FeatureGuid(c.name)), c.text) << c.name;
}

// A class of its own lets the last test tell the module's own error from the general module
// exception.
QV_DECLARE_EXCEPTION(EOwnModuleException, EGlyphwardenClientModuleException);

// Records every hook into one shared journal; fails the hooks it is told to.
class TRecordingModule : public TGlyphwardenClientModule {
public:
  // The default empty aFailIn equals no hook name, so such a module never fails. The journal is
  // held by reference and has to outlive the module.
  TRecordingModule(std::string aName, std::vector<std::string>& aJournal, std::string aFailIn = {})
      : fName(std::move(aName)), fJournal(aJournal), fFailIn(std::move(aFailIn)) {}
  void Load(fontlib::IQVLMXClient*) override { Hook("Load"); }
  void Start() override { Hook("Start"); }
  void SettingsChanged() override { Hook("SettingsChanged"); }
  void Stop() override { Hook("Stop"); }
  void Unload() override { Hook("Unload"); }

private:
  void Hook(const std::string& aHook) {
    // The check comes before the entry is written, so a failing hook leaves no trace in the
    // journal.
    if (aHook == fFailIn)
      throw Exception(aHook + " failed in " + fName);
    fJournal.push_back(aHook + " " + fName);
  }
  std::string fName;
  std::vector<std::string>& fJournal;
  std::string fFailIn;
};

TEST(ModuleList, HooksWalkForwardStopAndUnloadBackwardAndAFailingModuleIsSkipped) {
  // The empty string is the round without a failure; each other round makes module b fail in
  // exactly one hook.
  for (const std::string failIn : {"", "Load", "Start", "SettingsChanged", "Stop", "Unload"}) {
    // Declared before the list so that it outlives the modules that refer to it.
    std::vector<std::string> journal;
    TGlyphwardenClientModuleList list;
    list.Add(std::make_unique<TRecordingModule>("a", journal));
    list.Add(std::make_unique<TRecordingModule>("b", journal, failIn));
    list.Add(std::make_unique<TRecordingModule>("c", journal));
    list.Load(nullptr);
    list.Start();
    list.SettingsChanged();
    list.Stop();
    list.Unload();
    std::vector<std::string> expected;
    // Only the failing hook of b is left out; its later hooks are still expected. With "Start"
    // failing, the journal runs Load a, Load b, Load c, Start a, Start c, and then SettingsChanged
    // for all three.
    for (const char* hook : {"Load", "Start", "SettingsChanged"})
      for (const char* m : {"a", "b", "c"})
        if (!(failIn == hook && std::string(m) == "b"))
          expected.push_back(std::string(hook) + " " + m);
    // The same rule with the modules reversed: a failing "Stop" gives Stop c, Stop a, then Unload
    // c, Unload b, Unload a.
    for (const char* hook : {"Stop", "Unload"})
      for (const char* m : {"c", "b", "a"})
        if (!(failIn == hook && std::string(m) == "b"))
          expected.push_back(std::string(hook) + " " + m);
    EXPECT_EQ(journal, expected) << "failing in " << failIn;

    const std::vector<std::string> failures = list.TakeFailures();
    if (failIn.empty()) {
      EXPECT_TRUE(failures.empty());
      // Without a failure there is no text to compare.
      continue;
    }
    ASSERT_EQ(failures.size(), 1u) << failIn;
    // The index counts from zero in the order of adding, so b is 1 in the backward walks too. The
    // prefixes are not uniform: SettingsChanged is reported under [Start], and Unload has neither
    // tag nor indent.
    const std::string expectedText = failIn == "Load"              ? "  [Load] Loading module at index 1 caused an exception: "
                                     : failIn == "Start"           ? "  [Start] Starting module at index 1 caused an exception: "
                                     : failIn == "SettingsChanged" ? "  [Start] Notifying module at index 1 caused an exception: "
                                     : failIn == "Stop"            ? "  [Stop] Stopping module at index 1 caused an exception: "
                                                                   : "Unloading module at index 1 caused an exception: ";
    EXPECT_EQ(failures[0], expectedText + failIn + " failed in b");
  }
}

TEST(ModuleList, AnEmptyListWalksNothingAndAnUnknownFailureGoesOnUp) {
  TGlyphwardenClientModuleList empty;
  empty.Load(nullptr);
  empty.Stop();
  EXPECT_TRUE(empty.TakeFailures().empty());

  class TBrokenModule : public TGlyphwardenClientModule {
    // Unlike the recording module's Exception, this type is not caught and stored by the list but
    // reaches the caller of Start.
    void Start() override { throw std::runtime_error("not one of ours"); }
  };
  TGlyphwardenClientModuleList list;
  list.Add(std::make_unique<TBrokenModule>());
  EXPECT_THROW(list.Start(), std::runtime_error);
  list.Stop();  // the lock was released on the way out
}

// Asks the client for its feature; the client here serves nothing.
class TOwnFeatureModule : public TGlyphwardenClientModule {
  QV_OBJECT(TOwnFeatureModule, EOwnModuleException)

public:
  // With a null client the binding fails and ends in RaiseModuleError, whose override below
  // decides which class is thrown.
  void Load(fontlib::IQVLMXClient* aClient) override { BindFeature(aClient, FeatureGuid("FONTOPERATOR"), fIntf); }

protected:
  void RaiseModuleError(const std::string& aMessage) const override { throw EOwnModuleException(aMessage); }

private:
  fontlib::IInterface* fIntf = nullptr;
};

TEST(ModuleList, AModuleWithoutItsFeatureRaisesItsOwnDependencyError) {
  // Loaded directly and not through a list, which would keep only a failure text; here the
  // exception itself arrives and its class can be checked.
  TOwnFeatureModule module;
  try {
    module.Load(nullptr);
    // Reached only if Load returns normally; without it the test would pass even though nothing
    // was thrown.
    ADD_FAILURE() << "bound without a client";
  } catch (const EOwnModuleException& e) {
    // The four spaces before the last quote pad the 12 characters of the feature name to 16.
    EXPECT_EQ(e.Message(), "GUID dependency error. \"TOwnFeatureModule\" requires \"FONTOPERATOR    \"");
  }
}

} // namespace gwmodule_test
} // namespace
} // namespace qv::desktop
