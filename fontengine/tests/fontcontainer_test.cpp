// The font container: a new font from Init, the update bracket's batch of
// notifications in its order (heard by a recording listener), the symbol
// conversion of the character map, and the drawing helpers.
#include "fontengine/base/glyphnames.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontcontainereventmanager.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/glyphlists.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/varinstances.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
namespace fontcontainer_test {

using namespace qv;
using namespace qv::fontengine;

// Writes down every notification with the names of the glyphs it carries.
class TRecorder : public IFontContainerEventListener {
public:
  // One text per call, in arrival order. Tests compare the whole vector, so a wrong order, a
  // repeat and an unexpected call each show up as a mismatch.
  std::vector<std::string> Log;

  void BeginDispatch(TFontContainerEventManager&) override { Log.push_back("Begin"); }
  void EndDispatch(TFontContainerEventManager&) override { Log.push_back("End"); }
  void FontChanged(TFontContainerEventManager&, TFontChangeStates aChanges) override {
    std::string text = "Font";
    // The position of each name must equal the numeric value of its flag, because the loop casts i
    // straight to TFontChangeState. Reordering the enumeration without this table would mislabel
    // the log.
    const char* names[] = {"Settings", "Indexes", "Encoding", "OpenTypeFeatures",
                           "Options",  "Validation", "Masters", "Axes"};
    // Names come out in flag order, not in the order the changes were made: Masters recorded
    // before Indexes still reads "Indexes Masters". A flag numbered 8 or higher would not be
    // written.
    for (int i = 0; i < 8; ++i)
      if (aChanges.Contains(TFontChangeState(i)))
        text += std::string(" ") + names[i];
    Log.push_back(text);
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
  void GlyphSyncSelection(TFontContainerEventManager&) override { Log.push_back("Sync"); }

private:
  // An unnamed glyph is written as "#" and the index it has at the time of the call, so an unnamed
  // glyph at position 7 reads "#7".
  void Glyphs(const char* aWhat, const TGlyphListEx& aGlyphs) {
    std::string text = aWhat;
    for (int32_t i = 0; i < aGlyphs.Count(); ++i)
      text += " " + (aGlyphs.Items(i).Name().empty() ? "#" + std::to_string(aGlyphs.Items(i).GlyphIndex())
                                                     : aGlyphs.Items(i).Name());
    Log.push_back(text);
  }
};

// A font with glyphs a, b, c, d, each with a default master layer.
struct Fixture {
  TFontContainer Font;
  // Held here as well as handed to AddListener, so that a test can read Log directly.
  std::shared_ptr<TRecorder> Recorder = std::make_shared<TRecorder>();

  // Init supplies .notdef and space, so a to d land at indexes 2 to 5. The recorder is registered
  // last and the bracket closes without dispatching, so every test starts with an empty log and no
  // "new" marks left on a to d.
  Fixture() {
    Font.Init(false, 0);
    Font.BeginUpdate();
    for (const char* name : {"a", "b", "c", "d"})
      Font.AddGlyph().SetName(name);
    Font.EndUpdate(false);
    Font.AddListener(Recorder);
  }
  // Recorder is declared after Font and so is destroyed before it; unregistering here ends the
  // registration while both still exist.
  ~Fixture() { Font.RemoveListener(Recorder.get()); }
  // The lookup result is dereferenced unchecked, so the name must belong to a glyph in the font.
  // Layer relies on this too, and on the glyph having a default master layer.
  TGlyphContainer& Glyph(const char* aName) { return *Font.FindGlyph(aName); }
  TGlyphLayerMaster& Layer(const char* aName) { return *Glyph(aName).Layers().DefaultMaster(); }
};

// Also checks that each glyph's stored index matches its position, so every comparison of names
// verifies the renumbering after inserts and deletions. A mismatch is reported but the names are
// still collected.
std::vector<std::string> Names(TFontContainer& aFont) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < aFont.Count(); ++i) {
    EXPECT_EQ(aFont.Glyphs(i).GlyphIndex(), i);
    names.push_back(aFont.Glyphs(i).Name());
  }
  return names;
}

TEST(FontContainer, InitMakesANewFont) {
  for (bool symbol : {false, true}) {
    SCOPED_TRACE(symbol ? "symbol" : "unicode");
    TFontContainer font;
    font.Init(symbol, 4);
    EXPECT_EQ(Names(font), (std::vector<std::string>{".notdef", "space"}));
    std::vector<int64_t> mapped;
    for (int32_t i = 0; i < font.Characters().Count(); ++i) {
      mapped.push_back(font.Characters().GetItem(i).Codepoint());
      // Compared by address: in the Unicode font 0x20 and 0xA0 must lead to the same space glyph,
      // not to two alike.
      EXPECT_EQ(&font.Characters().GetItem(i).Glyph(), &font.Glyphs(1));
    }
    // The symbol font maps its space at 0xF000 + 0x20 = 0xF020 and has no second entry for the
    // no-break space.
    const std::vector<int64_t> expected = symbol ? std::vector<int64_t>{0xF020} : std::vector<int64_t>{0x20, 0xA0};
    EXPECT_EQ(mapped, expected);
    const TGlobalMetrics& metrics = font.GlobalMetrics();
    EXPECT_EQ(metrics.UnitsPerEm, 2048);
    EXPECT_EQ(metrics.FontEmbedding, 4);
    // Bit 31 of the first code page field marks a symbol character set; the Unicode font starts
    // with no code page bits.
    EXPECT_EQ(metrics.CodePageRange1, symbol ? 0x80000000u : 0u);
    EXPECT_EQ(metrics.FontRevision.Major, 1);
    EXPECT_GT(metrics.Created, 3'800'000'000);  // after 2024 in seconds since 1904
    EXPECT_EQ(metrics.VendID, "QV  ");
    ASSERT_EQ(font.GaspRanges().Count(), 1);
    // A single range ending at 0xFFFF covers all sizes, and the default master's first gasp metric
    // below carries the same limit.
    EXPECT_EQ(font.GaspRanges().Items(0).RangeMaxPPEM, 0xFFFF);
    EXPECT_EQ(font.GaspRanges().Items(0).RangeGaspBehavior, 10);
    ASSERT_EQ(font.FontMasters().Count(), 1);
    EXPECT_EQ(font.FontMasters().DefaultMaster()->Metrics().GetGasp(0), 0xFFFF);
    ASSERT_EQ(font.VarInstances().Count(), 1);
    TVarInstance& instance = font.GetDefaultVarInstance();
    // The default instance is the list's own first item, so a change through this reference is a
    // change to the list.
    EXPECT_EQ(&instance, &font.VarInstances().Items(0));
    EXPECT_TRUE(instance.Include());
    EXPECT_EQ(instance.Panose.FamilyType, symbol ? 5 : 2);
    EXPECT_EQ(instance.NameTypographicSubfamily.DefaultName(), "Regular");
    EXPECT_EQ(font.DisplayName(), "New Font");
    EXPECT_EQ(font.IsSymbol(), symbol);
    TGlyphLayerMaster* space = font.Glyphs(1).Layers().DefaultMaster();
    // Fatal on purpose, since the pointer is dereferenced right after.
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->Metrics().ValueAW(), 550);
    EXPECT_GT(font.Glyphs(0).Layers().DefaultMaster()->Outline().Elements().Count(), 0);
  }
}

// Records changes in a jumbled order inside two nested brackets, then checks that the outermost
// EndUpdate sends them in the container's fixed order.
TEST(FontContainer, OneBracketSendsItsBatchInOrder) {
  Fixture f;
  f.Font.BeginUpdate();
  f.Font.BeginUpdate();  // nested brackets only count
  f.Glyph("b").MarkForDeletion();
  // Goes in front of space, so the glyphs behind it move up by one; this is what puts Indexes
  // among the font changes.
  TGlyphContainer& added = f.Font.InsertGlyph(1);
  added.SetName("new");
  f.Layer("new").Outline().Changed();  // new and changed: only inserted
  f.Layer("c").Outline().Changed();
  f.Glyph("d").SetName("dd");
  f.Layer("a").SelectionChanged();
  f.Font.ForceSyncSelection();
  f.Font.MastersChanged();
  // Closes only the inner bracket: the depth falls from 2 to 1, so nothing may be sent and the
  // font still counts as updating.
  f.Font.EndUpdate();
  EXPECT_TRUE(f.Recorder->Log.empty());
  EXPECT_TRUE(f.Font.IsUpdating());
  f.Font.EndUpdate();
  EXPECT_FALSE(f.Font.IsUpdating());
  // Deletions come first and the selection last, whatever the order of the calls above. The new
  // glyph is named only under Inserted, although its outline changed and it was given a name as
  // well.
  EXPECT_EQ(f.Recorder->Log, (std::vector<std::string>{"Begin", "Deleted b", "Font Settings Indexes Masters",
                                                         "Inserted new", "Changed c", "Properties dd",
                                                         "Selection a", "Sync", "End"}));
  EXPECT_EQ(Names(f.Font), (std::vector<std::string>{".notdef", "new", "space", "a", "c", "dd"}));
  // Sending the batch also clears the glyph's states; otherwise c would be reported again by the
  // next bracket.
  EXPECT_TRUE(f.Glyph("c").States.Empty());

  // Nothing recorded since: an empty bracket sends only its own pair.
  f.Recorder->Log.clear();
  f.Font.BeginUpdate();
  f.Font.EndUpdate();
  EXPECT_EQ(f.Recorder->Log, (std::vector<std::string>{"Begin", "End"}));
}

// EndUpdate(false) still carries out the deletion and clears the glyph states, but keeps the
// font-level flags for the next dispatching bracket.
TEST(FontContainer, ABracketWithoutDispatchKeepsTheFlags) {
  Fixture f;
  f.Font.BeginUpdate();
  f.Glyph("a").MarkForDeletion();
  f.Font.AxesChanged();
  f.Font.EncodingChanged();
  f.Font.EndUpdate(false);
  EXPECT_TRUE(f.Recorder->Log.empty());
  EXPECT_EQ(Names(f.Font), (std::vector<std::string>{".notdef", "space", "b", "c", "d"}));
  EXPECT_TRUE(f.Glyph("b").States.Empty());
  f.Font.BeginUpdate();
  f.Font.EndUpdate(true);
  // The kept flags arrive now. The deletion of a is not made up for: no Deleted entry follows, and
  // Indexes is absent although the glyphs behind a moved.
  EXPECT_EQ(f.Recorder->Log, (std::vector<std::string>{"Begin", "Font Settings Encoding Axes", "End"}));
  // An EndUpdate without its BeginUpdate changes nothing.
  f.Font.EndUpdate(true);
  // Still the three entries from before, so the surplus call sent no pair of its own.
  EXPECT_EQ(f.Recorder->Log.size(), 3u);
}

TEST(FontContainer, InsertingOutsideABracketNotifiesAtOnce) {
  Fixture f;
  f.Font.AddGlyph();
  EXPECT_TRUE(f.Recorder->Log.empty());  // at the end: no index moves
  // The glyph added before was at index 6, after .notdef, space and a to d. Inserting at 0 pushes
  // it to 7, hence "#0 #7" below.
  f.Font.InsertGlyph(0);
  // Both are new: states set outside a bracket wait for the next one.
  EXPECT_EQ(f.Recorder->Log, (std::vector<std::string>{"Begin", "Font Indexes", "Inserted #0 #7", "End"}));
  EXPECT_EQ(f.Font.Glyphs(0).GlyphIndex(), 0);
  EXPECT_EQ(f.Font.Glyphs(1).Name(), ".notdef");
  EXPECT_EQ(f.Font.Glyphs(1).GlyphIndex(), 1);
}

TEST(FontContainer, SymbolConversionOfTheCharacterMap) {
  TFontContainer font;
  font.Init(false, 0);
  // Reads the map in its own order, unsorted, so the expectations also check that it stays
  // ascending after a conversion.
  auto mapped = [&] {
    std::vector<int64_t> out;
    for (int32_t i = 0; i < font.Characters().Count(); ++i)
      out.push_back(font.Characters().GetItem(i).Codepoint());
    return out;
  };
  font.BeginUpdate();
  for (int32_t cp : {0x41, 0x20AC, 0x4E00})
    font.AddCharacter(cp, 0);
  // Each code becomes 0xF000 plus its code page byte: 0x41 gives 0xF041, 0xA0 gives 0xF0A0.
  font.SetIsSymbol(true);
  // The euro sign is byte 0x80 of the code page; U+4E00 has no byte and goes.
  EXPECT_EQ(mapped(), (std::vector<int64_t>{0xF020, 0xF041, 0xF080, 0xF0A0}));
  // The glyph keeps its own list of codes, which has to agree with the map: three were added to
  // glyph 0 and two survive. Sorting a copy keeps the check independent of that list's order.
  std::vector<int32_t> own = font.Glyphs(0).CodePoints().Values();
  std::sort(own.begin(), own.end());
  EXPECT_EQ(own, (std::vector<int32_t>{0xF041, 0xF080}));
  font.EndUpdate();
  // Outside a bracket too: the setter brackets its own removals.
  font.SetIsSymbol(false);
  // The way back takes 0xF080 through the code page to 0x20AC again. U+4E00 was dropped earlier,
  // so it does not return.
  EXPECT_EQ(mapped(), (std::vector<int64_t>{0x20, 0x41, 0xA0, 0x20AC}));
  EXPECT_FALSE(font.IsUpdating());
  // Beyond the character map, this pair of calls also adjusts the classification fields of the
  // default instance.
  font.ConvertToSymbolEx();
  EXPECT_EQ(font.GetDefaultVarInstance().FamilyClass, 0x0C00);
  EXPECT_EQ(font.GetDefaultVarInstance().Panose.FamilyType, 5);
  font.ConvertToUnicodeEx();
  EXPECT_EQ(font.GetDefaultVarInstance().Panose.FamilyType, 2);
  // Removing a character directly needs an open bracket; without one the call throws, unlike the
  // setter above.
  EXPECT_THROW(font.RemoveCharacter(font.Characters().GetItem(0)), FontException);
}

TEST(FontContainer, DrawingHelpers) {
  // Not initialised on purpose: the helpers must cope with a font that has no name and no palette.
  TFontContainer empty;
  EXPECT_EQ(empty.DisplayName(), "Font");
  EXPECT_EQ(empty.PaletteColorsCount(), 0);
  // 0xFFFF stands for the text foreground colour and needs no palette, while entry 0 needs a
  // palette with at least one colour.
  EXPECT_TRUE(empty.ValidPaletteId(0xFFFF));
  EXPECT_FALSE(empty.ValidPaletteId(0));

  TFontContainer font;
  font.Init(false, 0);
  TVariationMetrics& metrics = font.FontMasters().DefaultMaster()->Metrics();
  metrics.SetWinAscent(900);
  metrics.SetWinDescent(900);
  EXPECT_EQ(font.GetSafeLineHeight(metrics), 2048);
  metrics.SetWinDescent(200);
  EXPECT_EQ(font.GetSafeLineHeight(metrics), 700);
  // 1.2 × 2048 = 2457.6, rounded up to 2458.
  EXPECT_EQ(font.GetSafeLineWidth(metrics), 2458);  // no vertical metrics: 1.2 em

  // An open contour setting decides the mode by itself, even with fill 1. Only with ocNone does
  // the fill count: 1 gives alternate, 0 gives winding.
  struct Case {
    TOpenContours Open;
    int32_t Fill;
    TGlyphOutlineMode Mode;
  } cases[] = {{ocSingleStroke, 0, gomFMX_OpenContours}, {ocDoubleStroke, 1, gomFMX_OpenContours},
               {ocNone, 1, gomFMX_Alternate}, {ocNone, 0, gomFMX_Winding}};
  for (const Case& c : cases)
    EXPECT_EQ(TFontContainer::OutlineMode(c.Open, c.Fill), c.Mode);

  TOutlineDrawOptions options;
  font.InitOutlineDrawOptions(options, 96, gdmColorCOLR, gomFMX_OpenContours, true, true);
  EXPECT_EQ(options.StrokeWidth, 16);
  EXPECT_EQ(options.GlyphDrawMode, gdmColorCOLR);
  EXPECT_TRUE(options.FillOutline);
  // Fills the same object again, so values left from the first call must be overwritten.
  // Resolution, draw mode and both flags change together; the drop from 16 to 12 is not due to the
  // resolution alone.
  font.InitOutlineDrawOptions(options, 144, gdmMonochrome, gomFMX_OpenContours, false, false);
  EXPECT_EQ(options.StrokeWidth, 12);
}

} // namespace fontcontainer_test
} // namespace
