// Change notifications of a font: order of listeners, the outermost bracket,
// double registrations and a listener that raises.
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontcontainereventmanager.h"
#include "fontengine/model/glyphlists.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {
namespace fontcontainereventmanager_test {

using namespace qv::fontengine;

using Log = std::vector<std::string>;

// Several recorders write to one shared log, each with its name in front, so the log shows how
// calls to different listeners interleave. The log is held by reference and must outlive them.
class Recorder : public IFontContainerEventListener {
public:
  Recorder(Log& aLog, std::string aName) : fLog(aLog), fName(std::move(aName)) {}
  // Compared with the text without the listener's name. Glyph events include their count, so such
  // a value would read "Changed2", not "Changed".
  std::string RaiseOn;

  void BeginDispatch(TFontContainerEventManager&) override { Note("Begin"); }
  void EndDispatch(TFontContainerEventManager&) override { Note("End"); }
  void FontChanged(TFontContainerEventManager&, TFontChangeStates aChanges) override {
    // The set as a decimal number: fsIndexes is bit 1 and fsAxes bit 7, so both together give 2 +
    // 128 = 130.
    Note("Font" + std::to_string(aChanges.Bits()));
  }
  void GlyphsInserted(TFontContainerEventManager&, const TGlyphListEx& g) override { Glyphs("Inserted", g); }
  void GlyphsChanged(TFontContainerEventManager&, const TGlyphListEx& g) override { Glyphs("Changed", g); }
  void GlyphsDeleted(TFontContainerEventManager&, const TGlyphListEx& g) override { Glyphs("Deleted", g); }
  void GlyphPropertiesChanged(TFontContainerEventManager&, const TGlyphListEx& g) override {
    Glyphs("Properties", g);
  }
  void GlyphOutlineSelectionChanged(TFontContainerEventManager&, const TGlyphListEx& g) override {
    Glyphs("Selection", g);
  }
  void GlyphSyncSelection(TFontContainerEventManager&) override { Note("Sync"); }

private:
  void Glyphs(const std::string& aWhat, const TGlyphListEx& aGlyphs) { Note(aWhat + std::to_string(aGlyphs.Count())); }
  void Note(const std::string& aWhat) {
    // Written before the throw, so the failing call itself still appears in the log.
    fLog.push_back(fName + ":" + aWhat);
    if (aWhat == RaiseOn)
      throw std::runtime_error("listener failed");
  }
  Log& fLog;
  std::string fName;
};

// Listeners are called from the last registered to the first, and each event reaches all of them
// before the next event starts.
TEST(FontContainerEvents, LastRegisteredHearsFirstWithinOneOuterBracket) {
  TFontContainer font;
  TFontContainerEventManager& events = font.EventManager();
  TGlyphListEx glyphs;
  glyphs.Add(font.AddGlyph("a"));
  glyphs.Add(font.AddGlyph("b"));

  // Nobody listening: the brackets still balance.
  events.DispatchGlyphsChanged(glyphs);
  EXPECT_EQ(events.UpdateCount(), 0);

  Log log;
  auto a = std::make_shared<Recorder>(log, "A");
  auto b = std::make_shared<Recorder>(log, "B");
  font.AddListener(a);
  font.AddListener(b);
  // With this bracket open, the dispatches inside send no Begin or End of their own; one pair
  // encloses all three.
  events.BeginDispatch();
  events.DispatchGlyphsChanged(glyphs);
  events.DispatchGlyphsChanged(glyphs);
  events.DispatchFontChanged({fsIndexes, fsAxes});
  events.EndDispatch();
  EXPECT_EQ(log, (Log{"B:Begin", "A:Begin", "B:Changed2", "A:Changed2", "B:Changed2", "A:Changed2", "B:Font130",
                      "A:Font130", "B:End", "A:End"}));

  log.clear();
  // No outer bracket now, so each dispatch opens and closes its own.
  events.DispatchGlyphsInserted(glyphs);
  events.DispatchGlyphsDeleted(glyphs);
  events.DispatchGlyphPropertiesChanged(glyphs);
  events.DispatchGlyphOutlineSelectionChanged(glyphs);
  events.DispatchGlyphSyncSelection();
  const Log each = {"Begin", "Inserted2", "End", "Begin", "Deleted2", "End", "Begin", "Properties2", "End",
                    "Begin", "Selection2", "End", "Begin", "Sync", "End"};
  // Spells out the interleaving: five dispatches of three entries, each heard by B and then A,
  // make 30 entries.
  Log expected;
  for (const std::string& e : each)
    for (const char* who : {"B:", "A:"})
      expected.push_back(who + e);
  EXPECT_EQ(log, expected);
  font.RemoveListener(a.get());
  font.RemoveListener(b.get());
  EXPECT_EQ(events.ListenerCount(), 0);
}

TEST(FontContainerEvents, DoubleRegistrationRaisingListenerAndUnbalancedEnd) {
  TFontContainer font;
  TFontContainerEventManager& events = font.EventManager();
  Log log;
  auto a = std::make_shared<Recorder>(log, "A");
  auto b = std::make_shared<Recorder>(log, "B");
  events.AddListener(a);
  events.AddListener(b);
  events.AddListener(a);
  events.DispatchGlyphSyncSelection();
  // Registered as A, B, A and called from the back: A is heard twice, once on either side of B.
  EXPECT_EQ(log, (Log{"A:Begin", "B:Begin", "A:Begin", "A:Sync", "B:Sync", "A:Sync", "A:End", "B:End", "A:End"}));

  // One removal drops the earlier registration: B now hears last.
  events.RemoveListener(a.get());
  // Removing null is accepted and drops nobody, as the next log shows.
  events.RemoveListener(nullptr);
  log.clear();
  events.DispatchGlyphSyncSelection();
  EXPECT_EQ(log, (Log{"A:Begin", "B:Begin", "A:Sync", "B:Sync", "A:End", "B:End"}));

  // A raising listener stops the loop; the bracket still closes.
  a->RaiseOn = "Sync";
  log.clear();
  EXPECT_THROW(events.DispatchGlyphSyncSelection(), std::runtime_error);
  // B misses the Sync because A raised first, yet both hear End. The depth must return to 0, or
  // later dispatches would count as nested and send no Begin.
  EXPECT_EQ(log, (Log{"A:Begin", "B:Begin", "A:Sync", "A:End", "B:End"}));
  EXPECT_EQ(events.UpdateCount(), 0);

  // An unbalanced end takes the depth below 0; the next begin is silent.
  log.clear();
  // The depth goes from 0 to -1 and back to 0. Only a begin that raises it to 1 is announced, so
  // neither call reaches a listener.
  events.EndDispatch();
  events.BeginDispatch();
  EXPECT_EQ(events.UpdateCount(), 0);
  EXPECT_TRUE(log.empty());
  events.RemoveListener(a.get());
  events.RemoveListener(b.get());
}

} // namespace fontcontainereventmanager_test
} // namespace
