// One glyph: name, code points and usage, GDEF class, script, production
// names, states, the SVG document, the colour layer selection, linked
// metrics and composite positioning once per update bracket.
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/streams.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/geometry/compositemember.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/tests/layer_builders.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {
namespace glyphcontainer_test {

using namespace qv;
using namespace qv::fontengine;

struct GlyphFont {
  // Owns all glyphs of a test. The tests keep references to glyphs while adding more, so they rely
  // on a glyph staying at its address.
  TFontContainer font;

  TGlyphContainer& Mapped(const std::string& aName, std::initializer_list<int32_t> aCodePoints) {
    TGlyphContainer& g = font.AddGlyph(aName);
    for (int32_t cp : aCodePoints)
      g.CodePoints().Add(cp);
    return g;
  }
  // A glyph whose default master outline holds components of the glyphs.
  TGlyphContainer& Composite(const std::string& aName, std::initializer_list<TGlyphContainer*> aMembers) {
    // Components go straight into the outline's elements, in the order of the list; the class and
    // name tests depend on that order.
    TGlyphContainer& g = font.AddGlyph(aName);
    TGlyphLayerMaster& layer = g.Layers().AddMaster(*font.FontMasters().DefaultMaster());
    for (TGlyphContainer* member : aMembers)
      layer.Outline().Elements().AddComponent().Component().SetGlyph(member);
    return g;
  }
};

TScriptTag Tag(const char* aText) { return ScriptTagFromText(aText); }

TEST(GlyphContainer, NameCodePointsAndUsage) {
  GlyphFont f;
  // The first glyph counts as used without a code point; the second one does not.
  TGlyphContainer& notdef = f.font.AddGlyph("");
  TGlyphContainer& g = f.font.AddGlyph("x");
  EXPECT_TRUE(notdef.IsUsed());
  EXPECT_FALSE(g.IsUsed());
  // The name is cut at the first line break.
  g.SetName("abc\r\ndef");
  EXPECT_EQ(g.Name(), "abc");
  EXPECT_TRUE(g.States.Contains(gsPropertyChanged));
  g.ResetStates();
  // The explicit length carries the zero byte into SetName, which cuts there. The result equals
  // the current name, so no state is set, while NameChanged still remembers the earlier change,
  // which ResetStates does not clear.
  g.SetName(std::string_view("abc\0zz", 6));
  EXPECT_TRUE(g.NameChanged());
  EXPECT_TRUE(g.States.Empty());
  EXPECT_EQ(g.DisplayName(), "#1 abc");
  EXPECT_EQ(notdef.DisplayName(), "#0");

  struct Case {
    std::vector<int32_t> codePoints;
    int32_t preferred;
    bool used;
  };
  // An ordinary code point beats a private-use one (0x41 over 0xE000). Between two private ones
  // the first added wins, even if larger. A tab is preferred to a carriage return. Code point 0
  // alone does not make a glyph used, but 0 next to 0x0A does.
  const Case cases[] = {
      {{0xE000, 0x41}, 0x41, true},  {{0xE005, 0xE001}, 0xE005, true}, {{0x0D, 0x09}, 0x09, true},
      {{0x02, 0x01}, 0x02, true},    {{}, -1, false},                  {{0}, 0, false},
      {{0x0A, 0x1F, 0x0}, 0, true},
  };
  for (const Case& c : cases) {
    g.CodePoints().Clear();
    for (int32_t cp : c.codePoints)
      g.CodePoints().Add(cp);
    EXPECT_EQ(g.PreferredCodePoint(), c.preferred) << g.CodePoints().ToLogString();
    EXPECT_EQ(g.IsUsed(), c.used) << g.CodePoints().ToLogString();
  }
  g.CodePoints().Clear();
  // The first set is switched on, the second off. The flag alone makes a glyph without code points
  // used and accessible.
  g.DoFlagChange({gfUVS}, {});
  EXPECT_TRUE(g.IsUsed());
  EXPECT_TRUE(g.IsAccessible());
  g.DoFlagChange({}, {gfUVS});
  EXPECT_FALSE(g.IsAccessible());
}

TEST(GlyphContainer, ClassAndLigatureCount) {
  GlyphFont f;
  TGlyphContainer& g = f.font.AddGlyph("g");
  EXPECT_EQ(g.OTType(), gotAuto);
  EXPECT_EQ(g.LigaCompCount(), 2);
  g.SetOTType(gotLigature);
  // A ligature has at least one component, so a stored 0 is used as 1.
  g.SetLigaCompCount(0);
  EXPECT_EQ(g.LigaCompCountUsed(), 1);
  g.SetLigaCompCount(3);
  EXPECT_EQ(g.LigaCompCountUsed(), 3);
  // With the automatic class the stored count of 3 no longer applies. The calculated one does,
  // again with a minimum of 1.
  g.SetOTType(gotAuto);
  g.SetOTTypeCalc(gotLigature);
  EXPECT_EQ(g.LigaCompCountUsed(), 1);
  g.LigaCompCountCalc = 4;
  EXPECT_EQ(g.LigaCompCountUsed(), 4);
  EXPECT_EQ(g.OTTypeUsed(), gotLigature);

  // Calculated classes in glyph order: a.sc follows a, f_i its first part.
  TGlyphContainer& a = f.Mapped("a", {0x61});
  TGlyphContainer& asc = f.font.AddGlyph("a.sc");
  TGlyphContainer& acute = f.Mapped("acutecomb", {0x301});
  TGlyphContainer& digit = f.Mapped("one", {0x31});
  TGlyphContainer& punct = f.Mapped("comma", {0x2C});
  TGlyphContainer& unnamed = f.font.AddGlyph("");
  TGlyphContainer& lig = f.font.AddGlyph("acutecomb_a.alt");
  // Ascending order matters: a glyph named after another one takes the class already worked out
  // for it.
  for (int32_t i = 0; i < f.font.Count(); ++i)
    f.font.Glyphs(i).InitOTTypeCalc(true);
  EXPECT_EQ(a.OTTypeCalc(), gotBase);
  EXPECT_EQ(asc.OTTypeCalc(), gotBase);
  EXPECT_EQ(acute.OTTypeCalc(), gotMark);
  EXPECT_EQ(digit.OTTypeCalc(), gotBase);
  EXPECT_EQ(punct.OTTypeCalc(), gotUnassigned);
  EXPECT_EQ(unnamed.OTTypeCalc(), gotUnassigned);
  // The first part of the name decides: acutecomb is a mark, although the second part is a base.
  EXPECT_EQ(lig.OTTypeCalc(), gotMark);
  EXPECT_TRUE(acute.IsMark());
  EXPECT_TRUE(acute.IsMarkEx());
  EXPECT_FALSE(a.IsMark());

  struct Case {
    std::vector<TGlyphContainer*> members;
    TGlyphOpenTypeType type;
    int32_t count;
  };
  TGlyphContainer& b = f.Mapped("b", {0x62});
  // Two or more bases make a ligature with one component each. A base followed by a mark stays a
  // base, and a leading mark leaves the class automatic. Outside ligatures the count drops to 0
  // from the 2 a new glyph starts with.
  const Case composites[] = {
      {{&a, &b}, gotLigature, 2},
      {{&a, &b, &a}, gotLigature, 3},
      {{&a, &acute}, gotBase, 0},
      {{&acute, &a}, gotAuto, 0},
  };
  int n = 0;
  for (const Case& c : composites) {
    TGlyphContainer& comp = f.font.AddGlyph("comp" + std::to_string(n++));
    TGlyphLayerMaster& layer = comp.Layers().AddMaster(*f.font.FontMasters().DefaultMaster());
    for (TGlyphContainer* m : c.members)
      layer.Outline().Elements().AddComponent().Component().SetGlyph(m);
    comp.SetOTType2BasedOnCompositeMembers();
    EXPECT_EQ(comp.OTType(), c.type) << comp.Name();
    EXPECT_EQ(comp.LigaCompCount(), c.count) << comp.Name();
  }
}

// The layer list keeps whether any outline holds a component; every way a
// component comes or goes must make it ask again, or the walks over the font
// would pass a composite by.
TEST(GlyphContainer, ComponentAnswerFollowsTheOutlines) {
  GlyphFont f;
  TGlyphContainer& a = f.font.AddGlyph("a");
  TGlyphContainer& b = f.font.AddGlyph("b");
  TFontMaster& master = *f.font.FontMasters().DefaultMaster();
  TGlyphLayerMaster& layer = b.Layers().AddMaster(master);
  // Begins with a plain contour, so the first answers are given for an outline that has elements
  // but no components.
  layer.Outline().Elements().AddPath(bcQuadraticTTF).Contour().AddNewPoint(0, 0, true);
  // Puts the member in the changing state, which a glyph that depends on it has to report.
  a.States = {gsChanging};
  // Both are asked afresh at each step, so an answer kept from before the last change would show.
  auto uses = [&] { return b.Layers().UsesGlyph(a.GlyphIndex()); };
  auto waits = [&] { return b.Layers().HasChangingDependancy().Contains(gsChanging); };
  EXPECT_FALSE(b.Layers().HasComponents());
  EXPECT_FALSE(uses());
  EXPECT_FALSE(waits());

  layer.Outline().Elements().AddComponent().Component().SetGlyph(&a);
  EXPECT_TRUE(b.Layers().HasComponents());
  EXPECT_TRUE(uses());
  EXPECT_TRUE(waits());
  EXPECT_TRUE(b.MainOutlineUsesGlyph(a.GlyphIndex()));

  layer.Outline().Elements().ClearComponents();
  EXPECT_FALSE(b.Layers().HasComponents());
  EXPECT_FALSE(uses());

  // A component read from a glyf entry (one notification for the entry).
  TMemoryStream entry;
  // Nine words: -1 contours for a composite, an empty box, flags 0x0003 for word-sized offsets,
  // glyph index 0 (which is "a") and two zero offsets.
  for (uint16_t word : {0xFFFF, 0, 0, 0, 0, 0x0002 | 0x0001, 0, 0, 0})
    WriteUInt16BE(entry, word);
  layer.Outline().LoadFromGlyfStream(entry, b.GlyphIndex(), 0, entry.Size());
  layer.Outline().InitCompositeConnections();
  EXPECT_TRUE(b.Layers().HasComponents());
  // The old contour is gone: loading an entry replaces the outline instead of adding to it.
  EXPECT_EQ(layer.Outline().Elements().Count(), 1);

  layer.Outline().Clear();
  EXPECT_FALSE(b.Layers().HasComponents());
  // A second layer with a component, then that layer gone.
  TFontMaster& bold = f.font.FontMasters().AddMaster();
  // The default layer has no component at this point, so the answer rests on the new layer alone
  // and has to turn when that layer is deleted.
  b.Layers().AddMaster(bold).Outline().Elements().AddComponent().Component().SetGlyph(&a);
  EXPECT_TRUE(b.Layers().HasComponents());
  EXPECT_TRUE(waits());
  b.Layers().DeleteMaster(bold);
  EXPECT_FALSE(b.Layers().HasComponents());
}

TEST(GlyphContainer, Scripts) {
  GlyphFont f;
  TGlyphContainer& A = f.Mapped("A", {0x41});
  f.Mapped("f", {0x66});
  f.Mapped("i", {0x69});
  f.Mapped("alpha", {0x3B1});
  f.Mapped("acutecomb", {0x301});
  // Has no code point, so its script comes from the parts f and i of its name; the suffix does not
  // count.
  TGlyphContainer& fi = f.font.AddGlyph("f_i.liga");
  TGlyphContainer& none = f.font.AddGlyph("nothing");
  TGlyphContainer& mixed = f.font.AddGlyph("A_alpha");
  // The accent belongs to no single script, so alpha alone decides.
  TGlyphContainer& withMark = f.font.AddGlyph("acutecomb_alpha");
  // No glyph is called zzz. One unknown part is enough to make the result mixed rather than Latin.
  TGlyphContainer& partly = f.font.AddGlyph("A_zzz");
  EXPECT_EQ(A.GetScriptEnum(), Tag("latn"));
  EXPECT_EQ(fi.GetScriptEnum(), Tag("latn"));
  EXPECT_EQ(none.GetScriptEnum(), kGlyphScriptUnknown);
  EXPECT_EQ(mixed.GetScriptEnum(), kGlyphScriptMixed);
  EXPECT_EQ(withMark.GetScriptEnum(), Tag("grek"));
  EXPECT_EQ(partly.GetScriptEnum(), kGlyphScriptMixed);
  // The cache follows a new code point.
  none.CodePoints().Add(0x3B2);
  EXPECT_EQ(none.GetScriptEnum(), Tag("grek"));

  TGlyphContainer& acute = *f.font.FindGlyph("acutecomb");
  // An accent goes with Greek but not with Arabic, whereas a letter belongs to its own script.
  EXPECT_TRUE(acute.UsedWithScript(Tag("grek")));
  EXPECT_FALSE(acute.UsedWithScript(Tag("arab")));
  EXPECT_FALSE(A.UsedWithScript(Tag("arab")));
  EXPECT_TRUE(f.Mapped("be-cy", {0x431}).UsedWithScript(Tag("cyrl")));
}

TEST(GlyphContainer, ProductionNamesAndMissingOutlines) {
  // The list is shared by the whole process. It is removed again at the end of the test so that
  // later tests do not see it.
  auto list = std::make_unique<TAdobeGlyphList>();
  list->Add(0x20, "space");
  list->Add(0x41, "A");
  InstallGlyphNameList(std::move(list));
  GlyphFont f;
  TGlyphContainer& A = f.Mapped("A", {0x41});
  TGlyphContainer& ring = f.Mapped("ringcomb", {0x30A});
  TGlyphContainer& smile = f.Mapped("smile", {0x1F600});
  f.Mapped("f", {0x66});
  f.Mapped("i", {0x69});
  TGlyphContainer& pua = f.Mapped("private", {0xE010});

  struct Case {
    std::string name;
    std::string release;
  };
  // Parts that fit four hex digits join into one uni name: f_f_i gives 0066 0066 0069. U+1F600
  // does not fit, so the parts stay apart with underscores. A part in the private-use area leaves
  // the whole name as it is.
  const Case unmapped[] = {
      {"f_f_i", "uni006600660069"},
      {"f_f_i.liga", "uni006600660069.liga"},
      {"uni0041.alt", "uni0041.alt"},
      {"u1F600", "u1F600"},
      {"f_u1F600_i", "uni0066_u1F600_uni0069"},
      {"uniE000_f", "uniE000_f"},
      {"a-cy.sc.alt", "acy.sc.alt"},  // no code point: the valid form of the name
  };
  for (const Case& c : unmapped)
    EXPECT_EQ(f.font.AddGlyph(c.name).ReleaseName(), c.release) << c.name;
  EXPECT_EQ(smile.ReleaseName(), "u1F600");
  // Even with "A" in the installed list, the hex form is the release name.
  EXPECT_EQ(A.ReleaseName(), "uni0041");
  EXPECT_EQ(pua.ReleaseName(), "private");

  // The composite name replaces a longer name only.
  EXPECT_EQ(f.Composite("Aring.c", {&A, &ring}).ReleaseName(), "Aring.c");
  TGlyphContainer& aring = f.Composite("Aring.composite", {&A, &ring});
  // "Aring.composite" has 15 characters and gives way to the 11 of uni0041030A, while "Aring.c"
  // with 7 is kept.
  EXPECT_EQ(aring.GetCompositeReleaseName(), "uni0041030A");
  EXPECT_EQ(aring.ReleaseName(), "uni0041030A");
  // A single member gets a suffix, since the bare name would collide with the name of the member's
  // own code point.
  EXPECT_EQ(f.Composite("Acopy", {&A}).GetCompositeReleaseName(), "u0041.alt");
  EXPECT_EQ(f.Composite("smileA", {&smile, &A}).GetCompositeReleaseName(), "u1F600_u0041");
  // A private code point says nothing about the character, so the member's glyph name is used for
  // that part.
  EXPECT_EQ(f.Composite("puaA", {&pua, &A}).GetCompositeReleaseName(), "private_u0041");
  // A private-use glyph falls back to its composite name when shorter.
  TGlyphContainer& puaComposite = f.Composite("longprivatename", {&A, &ring});
  puaComposite.CodePoints().Add(0xE011);
  EXPECT_EQ(puaComposite.ReleaseName(), "uni0041030A");
  EXPECT_EQ(puaComposite.ToFormula(), "A+ringcomb");

  struct Missing {
    std::string name;
    bool missing;
    int32_t fallback;
  };
  for (const Missing& m : {Missing{"uni0041.alt", true, 0x41}, Missing{"space.alt", false, 0x20},
                           Missing{"A.sc", true, 0x41}, Missing{"nothing", false, -1}}) {
    TGlyphContainer& g = f.font.AddGlyph("m." + m.name);
    // The glyph is created under another name and then renamed, so the answers have to follow the
    // current name. space.alt is not missing anything because a space has no outline; "nothing"
    // leads to no code point, hence -1.
    g.SetName(m.name);
    EXPECT_EQ(g.MissingOutlines(), m.missing) << m.name;
    EXPECT_EQ(g.FallbackCodePoint(), m.fallback) << m.name;
  }
  EXPECT_FALSE(A.MissingOutlines());
  // A glyph with its own code point needs no fallback.
  EXPECT_EQ(A.FallbackCodePoint(), -1);
  InstallGlyphNameList(nullptr);
}

TEST(GlyphContainer, StatesExpressionsAndSvgDocument) {
  GlyphFont f;
  // The last constructor argument decides whether the glyph starts out marked as new. Neither
  // glyph is added to the font.
  TGlyphContainer temp(f.font, "t", 5, true);
  EXPECT_TRUE(temp.States.Empty());
  TGlyphContainer fresh(f.font, "n", 6, false);
  EXPECT_TRUE(fresh.States.Contains(gsNew));

  TGlyphContainer& g = f.font.AddGlyph("g");
  // Surrounding blanks are removed before the expression is stored.
  g.SetExpression(geAW, "  base() ");
  EXPECT_EQ(g.Expressions[geAW], "base()");
  EXPECT_TRUE(g.States.Contains(gsPropertyChanged));
  g.MarkChanging();
  g.MarkChanged();
  EXPECT_TRUE(g.States.Contains(gsChanged));
  EXPECT_FALSE(g.States.Contains(gsChanging));
  g.ResetStates();
  g.DoPositionGlyphMembers();
  EXPECT_TRUE(g.States.Contains(gsAutoAttachProcessed));
  // Takes the mark away by hand, so that its absence after the second call proves that the call
  // did nothing.
  g.States.Exclude(gsPropertyChanged);
  g.DoPositionGlyphMembers();  // once per bracket
  EXPECT_FALSE(g.States.Contains(gsPropertyChanged));
  g.ResetStates();
  // The question itself leaves a processed mark in the states, even when the answer is no.
  EXPECT_FALSE(g.HasChangedDependancy());
  EXPECT_TRUE(g.States.Contains(gsProcessedChanged));

  EXPECT_EQ(g.ModeNormalized(gdmColorIfAvailable), gdmMonochrome);
  TMemoryStream in;
  // A four-byte big-endian length comes before the text, which makes 4 + 5 = 9 bytes when written
  // back.
  WriteUInt32BE(in, 5);
  in.Write("<svg>", 5);
  in.SetPosition(0);
  g.ColorSVGDocumentFromStreamEx(in);
  EXPECT_TRUE(g.HasColor());
  EXPECT_EQ(g.ModeNormalized(gdmColorIfAvailable), gdmColorSVG);
  // Only the "if available" mode is adapted to the glyph; an explicitly chosen mode is returned
  // unchanged.
  EXPECT_EQ(g.ModeNormalized(gdmColorCOLR), gdmColorCOLR);
  TMemoryStream out;
  g.ColorSVGDocumentToStreamEx(out);
  EXPECT_EQ(out.Size(), 9);

  // A size beyond the bytes left is refused before anything is read.
  TMemoryStream inflated;
  WriteUInt32BE(inflated, 0x7FFFFFFF);
  inflated.Write("<svg>", 5);
  inflated.SetPosition(0);
  EXPECT_THROW(g.ColorSVGDocumentFromStreamEx(inflated), EReadError);
  g.ClearColor();
  EXPECT_FALSE(g.HasColor());
}

// Selecting colour layers is a selection change of every layer of the glyph:
// each one's selection box is worked out again at its own location.
TEST(GlyphContainer, ColourLayerSelectionReachesEveryLayer) {
  GlyphFont f;
  TFontMaster& regular = *f.font.FontMasters().DefaultMaster();
  TFontMaster& bold = f.font.FontMasters().AddMaster();
  TGlyphContainer& dot = f.font.AddGlyph("dot");
  // The squares measure 100 and 150, so a box computed at the wrong master's location would have
  // the wrong size.
  layertest::AddSquareLayer(dot, regular, 100, 200);
  layertest::AddSquareLayer(dot, bold, 150, 250);
  TGlyphContainer& g = f.font.AddGlyph("g");
  g.Layers().AddMaster(regular);
  g.Layers().AddMaster(bold);
  g.ColorGlyphs().Add(dot, 0);
  for (int32_t i = 0; i < g.Layers().Count(); ++i)
    EXPECT_EQ(g.Layers().Items(i).SelectionBoundingBoxes().ColorGlyph(), TDoubleRect{}) << i;
  // Clears the marks left by the setup, so the ones found below come from the selection.
  g.ResetStates();

  g.ColorGlyphSelection().AddSelection(0);
  const double size[] = {100, 150};
  for (int32_t i = 0; i < g.Layers().Count(); ++i) {
    TGlyphLayerMaster& layer = g.Layers().Items(i);
    EXPECT_TRUE(layer.States().Contains(lsSelectionChanged)) << i;
    EXPECT_EQ(layer.SelectionBoundingBoxes().ColorGlyph(), MakeDoubleRect(0, 0, size[i], size[i])) << i;
  }
  // Reset once more, because emptying the selection has to mark each layer on its own account.
  g.ResetStates();
  g.ColorGlyphSelection().Clear();
  for (int32_t i = 0; i < g.Layers().Count(); ++i) {
    EXPECT_TRUE(g.Layers().Items(i).States().Contains(lsSelectionChanged)) << i;
    EXPECT_EQ(g.Layers().Items(i).SelectionBoundingBoxes().ColorGlyph(), TDoubleRect{}) << i;
  }
}

// A glyph's linked metrics are worked out once per update bracket, however
// many glyphs that link to it ask again within it; the next bracket works
// them out afresh. Outside any bracket every call stands alone.
TEST(GlyphContainer, LinkedMetricsOncePerUpdateBracket) {
  GlyphFont f;
  TFontMaster& master = *f.font.FontMasters().DefaultMaster();
  TGlyphLayerMaster& source = layertest::AddSquareLayer(f.font.AddGlyph("o"), master, 100, 300);
  TGlyphContainer& g = f.font.AddGlyph("g");
  TGlyphLayerMaster& layer = layertest::AddSquareLayer(g, master, 100, 500);
  // Ties the advance of g to that of "o": 300 at first, in place of its own 500.
  g.SetExpression(geAW, "aw(o)");
  layer.Metrics().SetTarget(edAW, etGlyph);
  // Every run marks the layer's outline changed once (boxes recomputed).
  int32_t runs = 0;
  // The original handler is copied and still called from the counting one, so the outline goes on
  // behaving as it does outside the test.
  TOutlineBase::TChangeEvent wired = layer.Outline().OnChange;
  layer.Outline().OnChange = [&runs, wired](TOutlineBase& aSender) {
    ++runs;
    wired(aSender);
  };

  f.font.BeginUpdate();
  g.UpdateLinkedMetrics(true);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(layer.Metrics().IntValueAW(), 300);
  // The source changes within the bracket, yet the three calls below keep 300: the first result
  // holds until the bracket ends.
  source.Metrics().InitAW(350);
  g.MarkChanging();
  for (int i = 0; i < 3; ++i)
    g.UpdateLinkedMetrics(true);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(layer.Metrics().IntValueAW(), 300);
  // The skipped calls return without touching the changing mark.
  EXPECT_TRUE(g.States.Contains(gsChanging));
  // Closing the bracket removes the processed mark, which is what lets the next bracket calculate
  // again.
  f.font.EndUpdate(false);
  EXPECT_FALSE(g.States.Contains(gsProcessedLinkedMetrics));

  f.font.BeginUpdate();
  g.UpdateLinkedMetrics(true);
  g.UpdateLinkedMetrics(true);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(layer.Metrics().IntValueAW(), 350);
  f.font.EndUpdate(false);

  source.Metrics().InitAW(400);
  // No bracket is open, so both calls run and the count goes from 2 to 4, although the second
  // finds nothing new.
  g.UpdateLinkedMetrics(true);
  EXPECT_EQ(layer.Metrics().IntValueAW(), 400);
  g.UpdateLinkedMetrics(true);
  EXPECT_EQ(runs, 4);
  EXPECT_FALSE(g.States.Contains(gsProcessedLinkedMetrics));
  // The counting handler refers to a local that is destroyed before the font, so it must not stay
  // installed.
  layer.Outline().OnChange = wired;
}

// Positioning a composite's members holds the composite's anchors locked,
// and lets them go however the positioning ends.
TEST(GlyphContainer, PositioningUnlocksTheAnchorsAlsoWhenItFails) {
  // Runs the same positioning twice, once to its end and once stopped by an exception, with the
  // same demand on the lock.
  for (const bool fails : {false, true}) {
    GlyphFont f;
    TGlyphContainer& a = f.Mapped("a", {'a'});
    layertest::AddSquareLayer(a, *f.font.FontMasters().DefaultMaster(), 100, 200);
    TGlyphContainer& composite = f.Composite("a_a", {&a, &a});
    composite.SetAutoAttach(true);
    TGlyphAnchors& anchors = f.font.FeatureSet().GlyphAnchors();
    // The composite's own anchor is what the lock holds in place.
    TAnchorClass& top = f.font.FeatureSet().AnchorClasses().CreateClass("top");
    anchors.ForceAnchor(composite, top, nullptr, 0, false).SetXCoord(150);
    EXPECT_FALSE(anchors.AnchorsLocked(composite));
    TOutlineBase& outline = *composite.MainOutlineBase();
    TOutlineBase::TChangeEvent wired = outline.OnChange;
    int32_t lockedChanges = 0;
    outline.OnChange = [&, wired](TOutlineBase& aSender) {
      // Counts notifications that arrive while the lock is held. Without this count the final
      // check would also pass if the anchors had never been locked.
      lockedChanges += anchors.AnchorsLocked(composite) ? 1 : 0;
      wired(aSender);
      // Throws only after the original handler has run, so the exception leaves from the middle of
      // the positioning, with the lock still in place.
      if (fails)
        throw std::runtime_error("positioning failed");
    };
    if (fails)
      EXPECT_THROW(composite.DoPositionGlyphMembers(), std::runtime_error);
    else
      composite.DoPositionGlyphMembers();
    EXPECT_GT(lockedChanges, 0) << fails;
    EXPECT_FALSE(anchors.AnchorsLocked(composite)) << fails;
    // The handler captures locals of this round by reference and has to go before they do.
    outline.OnChange = wired;
  }
}

} // namespace glyphcontainer_test
} // namespace
