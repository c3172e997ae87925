// The layout model's pieces on small fonts built in the test: Coverage and
// ClassDef format choice, glyph classes and their list, lookups, scripts
// and features, and the project and undo records of them.
#include "fontengine/base/streams.h"
#include "fontengine/layout/classdef.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/shaping/glyphrun.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {
namespace layoutmodel_test {

using namespace qv;
using namespace qv::fontengine;

// Takes the whole buffer from its start, whatever the stream's position is. The explicit size
// keeps zero bytes, which these records are full of.
std::string Bytes(TMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

TEST(LayoutCoverage, WritesTheShorterFormat) {
  struct Case {
    std::vector<GlyphID> Glyphs;
    uint16_t Format;
    int64_t Size;
  };
  // Format 1 takes 4 bytes plus 2 for each glyph, format 2 takes 4 plus 6 for each range. Glyphs 5
  // to 8 cost 12 against 10, so format 2 wins; 5 and 6 cost 8 against 10, so format 1 wins. The
  // empty table (4 and 4) and the last case (16 and 16) are ties, which go to format 2.
  const Case cases[] = {
      {{5, 6, 7, 8}, 2, 10}, {{5, 6}, 1, 8}, {{5, 7, 9}, 1, 10}, {{}, 2, 4}, {{1, 2, 3, 10, 11, 12}, 2, 16},
  };
  for (const Case& c : cases) {
    TOpenTypeCoverageTable coverage;
    for (GlyphID g : c.Glyphs)
      coverage.Add(g);
    TMemoryStream s;
    coverage.SaveToStream(s);
    EXPECT_EQ(s.Size(), c.Size);
    // The format is a big-endian 16-bit number at the start of the table, so its low byte is at
    // index 1.
    EXPECT_EQ(s.Memory()[1], c.Format);
    s.SetPosition(0);
    TOpenTypeCoverageTable back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.Values(), coverage.Values());
  }
}

TEST(LayoutCoverage, ReadsRangesAndRefusesOtherFormats) {
  // Format 2 with a range whose end lies below its start adds nothing.
  const uint8_t ranges[] = {0, 2, 0, 2, 0, 9, 0, 7, 0, 0, 0, 3, 0, 4, 0, 0};
  TMemoryStream s;
  s.WriteBuffer(ranges, sizeof ranges);
  s.SetPosition(0);
  TOpenTypeCoverageTable coverage;
  coverage.LoadFromStream(s);
  // The first range runs from 9 down to 7 and is skipped without an error; the second, 3 to 4, is
  // still read after it.
  EXPECT_EQ(coverage.Values(), (std::vector<GlyphID>{3, 4}));
  const uint8_t format3[] = {0, 3, 0, 0};
  TMemoryStream t;
  t.WriteBuffer(format3, sizeof format3);
  t.SetPosition(0);
  // Written out instead of EXPECT_THROW because the message is compared too. If nothing is thrown,
  // FAIL ends the test.
  try {
    coverage.LoadFromStream(t);
    FAIL();
  } catch (const EOTLFTableReaderException& e) {
    EXPECT_STREQ(e.what(), "Unsupported Coverage table format");
  }
}

// Ranges that together cover more glyph ids than exist overlap: a hostile
// table of 65,535 whole-font ranges is refused before it makes billions of
// entries, while one whole-font range still reads.
TEST(LayoutCoverage, RangesCoveringAGlyphTwiceAreRefused) {
  // Builds a table of the given number of identical ranges, each from glyph 0 to 0xFFFF with a
  // last field of 1. Coverage and ClassDef share this format 2 layout: one reads that field as the
  // start index, the other as the class, so the same bytes serve both readers.
  auto table = [](uint16_t aFormat, uint16_t aRanges) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(aFormat >> 8), static_cast<uint8_t>(aFormat),
                                  static_cast<uint8_t>(aRanges >> 8), static_cast<uint8_t>(aRanges)};
    // With 0xFFFF ranges the counter stops on reaching 65,535, the largest value it can hold, so
    // it does not wrap around.
    for (uint16_t i = 0; i < aRanges; ++i)
      bytes.insert(bytes.end(), {0, 0, 0xFF, 0xFF, 0, 1});
    auto stream = std::make_unique<TMemoryStream>();
    stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream->SetPosition(0);
    return stream;
  };
  struct Case {
    uint16_t Ranges;
    // One range covers 65,536 glyph ids, as many as exist. Two already make 131,072 and must be
    // refused, so the limit lies right between the first two cases.
    bool Refused;
  } const cases[] = {{1, false}, {2, true}, {0xFFFF, true}};
  for (const Case& c : cases) {
    TOpenTypeCoverageTable coverage;
    TOTClassDef classes;
    if (c.Refused) {
      // The stream is a temporary that lives until the end of the full expression, long enough for
      // the read. Each reader gets a fresh one, starting at position 0.
      EXPECT_THROW(coverage.LoadFromStream(*table(2, c.Ranges)), EOTLFTableReaderException) << c.Ranges;
      EXPECT_THROW(classes.LoadFromStream(*table(2, c.Ranges)), EOTLFTableReaderException) << c.Ranges;
    } else {
      coverage.LoadFromStream(*table(2, c.Ranges));
      EXPECT_EQ(coverage.Values().size(), 0x10000u);
      classes.LoadFromStream(*table(2, c.Ranges));
      // Glyph 0xFFFF is the last id of the range, so this also checks that the end is inclusive
      // and that the loop over the range stops there.
      EXPECT_EQ(classes.ClassOf(0xFFFF), 1);
    }
  }
}

TEST(LayoutClassDef, FormatChoiceAndClassOf) {
  TOTClassDef def;
  def.AddRange(1, 3, 5);
  def.AddSingle(2, 20);
  TMemoryStream s;
  def.SaveToStream(s);
  // Two ranges take 4 + 2 * 6 = 16 bytes. Format 1 would need a value for every glyph from 3 to
  // 20, 6 + 18 * 2 = 42 bytes.
  EXPECT_EQ(s.Size(), 16);
  EXPECT_EQ(s.Memory()[1], 2);
  EXPECT_EQ(def.ClassOf(20), 2);
  // Glyph 7 lies between the listed glyphs and belongs to no class. The answer is -1 and not 0, so
  // callers can tell "not listed" from an explicit class 0.
  EXPECT_EQ(def.ClassOf(7), -1);
  // Format 1: start 10, values (1, 0, 2).
  const uint8_t f1[] = {0, 1, 0, 10, 0, 3, 0, 1, 0, 0, 0, 2};
  TMemoryStream t;
  t.WriteBuffer(f1, sizeof f1);
  t.SetPosition(0);
  TOTClassDef read;
  read.LoadFromStream(t);
  // The values are 1, 0 and 2, and the count includes class 0.
  EXPECT_EQ(read.ClassCount(), 3);
  EXPECT_EQ(read.ClassOf(10), 1);
  // Glyph 11 has a stored value of 0, so it is found in class 0 and does not give -1.
  EXPECT_EQ(read.ClassOf(11), 0);
  EXPECT_EQ(read.ClassOf(12), 2);
  // An empty ClassDef: format 2 without ranges.
  TOTClassDef empty;
  TMemoryStream e;
  empty.SaveToStream(e);
  // The length 4 is passed because the expected bytes contain zeros: format 2, then a range count
  // of 0.
  EXPECT_EQ(Bytes(e), std::string("\0\2\0\0", 4));
  // A glyph listed twice in one class makes format 2 impossible.
  TOTClassDef twice;
  twice.AddSingle(1, 4);
  twice.AddSingle(1, 4);
  TMemoryStream w;
  twice.SaveToStream(w);
  EXPECT_EQ(w.Memory()[1], 1);
}

// By default twelve glyphs: .notdef at index 0 and a to k at 1 to 11. With n = 0 the font starts
// empty and the caller adds its own glyphs.
struct Model {
  TFontContainer Font;
  Model(int n = 12) {
    for (int i = 0; i < n; ++i)
      Font.AddGlyph(i == 0 ? ".notdef" : std::string(1, char('a' + i - 1)));
  }
  TOpenTypeFeatureSet& Set() { return Font.FeatureSet(); }
  TGlyphClassList& Classes() { return Set().GlyphClasses(); }
  // The class is filled and named before the list takes ownership; the reference returned is to
  // the stored object. The glyph ids are passed on unchecked, duplicates and ids beyond the font
  // included, which the tests use on purpose.
  TGlyphClass& NewClass(std::vector<int32_t> aGlyphs, TGlyphClassSource aSource = gcsUser, std::string aName = "") {
    auto c = std::make_unique<TGlyphClass>(Set(), aSource);
    for (int32_t g : aGlyphs)
      c->AddGlyphByID(g);
    c->SetName(aName);
    return Classes().Add(std::move(c));
  }
};

TEST(LayoutGlyphClasses, SetOperations) {
  Model m;
  TGlyphClass& aba = m.NewClass({1, 2, 1});
  std::string info;
  // Glyph 1, named a, is listed twice, so the class is not unique and the output names that glyph.
  // RemoveDupes then leaves one a and one b.
  EXPECT_FALSE(aba.GetIsUnique(info));
  EXPECT_EQ(info, "a");
  aba.RemoveDupes();
  EXPECT_EQ(aba.Glyphs().Count(), 2);
  TGlyphClass& ab = m.NewClass({1, 2});
  EXPECT_TRUE(ab.Contains(m.NewClass({2, 2})));
  EXPECT_FALSE(ab.Contains(m.NewClass({3})));
  EXPECT_TRUE(m.NewClass({1}).Contains(m.NewClass({3, 3})));
  TGlyphClass& bad = m.NewClass({500});
  // The font has twelve glyphs, so id 500 matches none of them; the primary glyph falls back to
  // index 0.
  EXPECT_EQ(bad.PrimaryGlyphIndex(), 0);
  // NewClass gave this class an empty name, so nothing follows the @ sign.
  EXPECT_EQ(ab.DisplayName(), "@");
  TGlyphClassReferenceList list(m.Set());
  // The last id is 11 again, so the class has three entries but two different glyphs.
  TGlyphClass& c3 = m.NewClass({10, 11, 12 - 1});
  TGlyphClass& c7 = m.NewClass({5, 6, 7, 8, 9, 10, 11});
  TGlyphClass& c1 = m.NewClass({11});
  list.AddRef(c3);
  list.AddRef(c7);
  list.AddRef(c1);
  // The list was filled with classes of 3, 7 and 1 entries. The expected order runs from the
  // largest to the smallest: 7, 3, 1.
  list.Sort4PairAdjustmentFormat2();
  EXPECT_EQ(&list.Items(0), &c7);
  EXPECT_EQ(&list.Items(1), &c3);
  EXPECT_EQ(&list.Items(2), &c1);
}

TEST(LayoutGlyphClasses, NamesAndFastMode) {
  Model m;
  // Creates the class for glyph 1 on first request and names it with an underscore and the glyph's
  // name.
  TGlyphClass& a = m.Classes().ForceByGlyphId(1);
  EXPECT_EQ(a.Name(), "_a");
  // Names are looked up among the classes that are not single-glyph ones.
  TGlyphClass& named = m.NewClass({1}, gcsUser);
  m.Classes().CreateUniqueName(named, "");
  EXPECT_EQ(named.Name(), "_a");
  // This class stays outside the list and is owned here. It holds the same glyph as the one named
  // before it, so "_a" is taken and a number is appended: "_a1".
  auto twin = std::make_unique<TGlyphClass>(m.Set(), gcsUser);
  twin->AddGlyphByID(1);
  m.Classes().CreateUniqueName(*twin, "");
  EXPECT_EQ(twin->Name(), "_a1");
  m.Classes().CreateUniqueM2XClassName(*twin, true, true);
  // For a class of one glyph the glyph-based name "_a" follows the prefix, which explains the
  // double underscore.
  EXPECT_EQ(twin->Name(), "M2B_B__a");
  auto pair = std::make_unique<TGlyphClass>(m.Set(), gcsUser);
  pair->AddGlyphByID(2);
  pair->AddGlyphByID(3);
  m.Classes().CreateUniqueM2XClassName(*pair, false, false);
  // With two glyphs no single glyph can supply the name, so a running number does. The counter
  // checked next stands at 1 after this first use.
  EXPECT_EQ(pair->Name(), "M2M_M_1");
  EXPECT_EQ(m.Classes().fM2MMCounter, 1);
  // Figures zero to nine in order.
  Model figures(0);
  for (int i = 0; i < 10; ++i) {
    figures.Font.AddGlyph(std::string("f") + char('0' + i));
    // Glyph i gets the code point of digit i. The expected name is FIGS1, so the ten digits are
    // recognised and the prefix passed in is not used.
    figures.Font.Glyphs(i).CodePoints().Add('0' + i);
  }
  auto figs = std::make_unique<TGlyphClass>(figures.Set(), gcsAuto);
  for (int i = 0; i < 10; ++i)
    figs->AddGlyphByID(i);
  figures.Classes().CreateUniqueAutoClassName(*figs, "AUTO");
  EXPECT_EQ(figs->Name(), "FIGS1");
  m.Set().SetIsReadOnly(true);
  // Glyph 4 has no class of its own yet. While the set is read-only the request returns a class
  // named RO, so the flag has to be lifted before the loop below asks for the missing classes.
  EXPECT_EQ(m.Classes().ForceByGlyphId(4).Name(), "RO");
  m.Set().SetIsReadOnly(false);
  // The fast mode finds the same classes as the search.
  std::vector<TGlyphClass*> searched;
  // Asks for the class of each glyph by the ordinary way, which also creates those still missing.
  // The fast mode is then compared by address, so an equal but separate class would fail.
  for (int i = 0; i < 12; ++i)
    searched.push_back(&m.Classes().ForceByGlyphId(i));
  m.Classes().BeginFastGlyphId();
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(&m.Classes().ForceByGlyphId(i), searched[size_t(i)]);
  // Glyph 900 does not exist in a font of twelve; the fast mode answers with the class of glyph 0.
  EXPECT_EQ(&m.Classes().ForceByGlyphId(900), searched[0]);
  // Closes the section opened by BeginFastGlyphId, so the calls must stay paired.
  m.Classes().EndFastGlyphId();
  EXPECT_EQ(m.Classes().GetClassByName("class0"), &m.Classes().Class0());
}

// Runs the call and returns the message of the exception, or an empty string if nothing was
// thrown, which then fails against an expected message. Exceptions not derived from Exception pass
// through and fail the test.
template <class F>
std::string ErrorOf(F aCall) {
  try {
    aCall();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

TEST(LayoutGlyphClasses, UndoRecordsRefuseBadIndexes) {
  Model m;
  TGlyphClass& c = m.NewClass({1, 2});
  TMemoryStream s;
  WriteInt32(s, 1);
  WriteInt32(s, 5);
  WriteInt32(s, 3);
  // Writing leaves the position at the end, so the stream is rewound before it is read; the other
  // records in these tests do the same.
  s.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { c.LoadFromUndoStream(s); }), "Undo/Redo data corrupted: Invalid glyphlist index");
  // A partial entry names an existing class; index = count is refused.
  TMemoryStream u;
  WriteInt32(u, 1);
  WriteByte(u, 2);
  // The list holds just the one class made above, so Count() is 1 and the highest valid index is
  // 0. The message reports the refused 1.
  WriteInt32(u, m.Classes().Count());
  u.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { m.Classes().LoadFromUndoStream(u); }), "Undo/Redo data corrupted: Invalid class index 1");
  TGlyphClassReferenceList refs(m.Set());
  TMemoryStream r;
  WriteInt32(r, 1);
  WriteInt32(r, 0);
  // The list of classes has a single entry, so 7 is far out of bounds and is named in the message.
  WriteInt32(r, 7);
  r.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { refs.LoadFromUndoStream(r); }), "Undo/Redo stream error: GroupId out of bounds (7)");
}

TEST(LayoutLookups, FlagsNamesAndRecords) {
  Model m;
  TGlyphClass& marks = m.NewClass({3, 4}, gcsUser, "marks");
  TFeatureSetLookupList& lookups = m.Set().Lookups();
  TAbstractFeatureSetLookup& single1 = lookups.Add(m.Set().AddLookupOfKind(11));
  lookups.Add(m.Set().AddLookupOfKind(11));
  TAbstractFeatureSetLookup& pair = lookups.Add(m.Set().AddLookupOfKind(2));
  // Flag bit 0x10 follows the filter class: setting one switches it on, and setting null clears it
  // again.
  single1.SetFilterClass(&marks);
  EXPECT_EQ(single1.Flags(), 0x10);
  single1.SetFilterClass(nullptr);
  EXPECT_EQ(single1.Flags(), 0);
  lookups.CreatePrettyNames(false);
  // Names are numbered separately for each kind, so the two lookups of kind 11 get 1 and 2, and
  // the first of kind 2 starts again at 1.
  EXPECT_EQ(lookups.Items(0).Name(), "SingleSubstitution1");
  EXPECT_EQ(lookups.Items(1).Name(), "SingleSubstitution2");
  EXPECT_EQ(pair.Name(), "PairAdjustment1");
  pair.SetName("kern");
  TAbstractFeatureSetLookup& kern = lookups.Add(m.Set().AddLookupOfKind(2));
  kern.SetName(" Kern ");
  lookups.ForceUniqueName(kern, false);
  // " Kern " collides with "kern" because the comparison ignores case and outer blanks. The suffix
  // is added to the name as it stands, blanks included.
  EXPECT_EQ(kern.Name(), " Kern _1");
  // An unsupported kind throws before there is anything to add, so the list still holds four
  // lookups, which the bounds checks further down rely on.
  EXPECT_EQ(ErrorOf([&] { m.Set().AddLookupOfKind(8); }), "Unsupported Lookup type \"8\"");
  EXPECT_EQ(ErrorOf([&] { single1.Clone(pair); }), "Lookup type mismatch");
  // Version 7: the second valid class index wins; IgnoreMarks drops it, bit 4 stays.
  for (uint16_t flags : {uint16_t(0x10), uint16_t(0x18)}) {
    TMemoryStream s;
    WriteUnicodeString(s, "l");
    WriteUnicodeString(s, "");
    WriteUInt16(s, flags);
    WriteInt32(s, -1);
    WriteInt32(s, 0);
    WriteInt32(s, 0);
    s.SetPosition(0);
    TGSUBSingleLookup read(m.Set());
    read.LoadFromProjectStreamRC13(s, 7);
    // With 0x10 the bit 8 is clear and the class marks, index 0, is attached; with 0x18 it is set
    // and the filter class stays null. The flags themselves come back unchanged in both cases.
    EXPECT_EQ(read.FilterClass(), flags & 8 ? nullptr : &marks);
    EXPECT_EQ(read.Flags(), flags);
  }
  TMemoryStream v6;
  WriteUnicodeString(v6, "l");
  WriteUnicodeString(v6, "");
  WriteUInt16(v6, 0x10);
  WriteInt32(v6, 0);
  v6.SetPosition(0);
  TGSUBSingleLookup old(m.Set());
  old.LoadFromProjectStreamRC13(v6, 6);
  // The version 6 record has the filter flag but yields no class. The flag still survives the
  // load, so here 0x10 does not imply that a filter class exists.
  EXPECT_EQ(old.FilterClass(), nullptr);
  EXPECT_EQ(old.Flags(), 0x10);
  // A feature's lookup reference equal to the lookup count is refused.
  TMemoryStream refs;
  WriteInt32(refs, 1);
  // There are four lookups, with valid indexes 0 to 3, so this writes 4.
  WriteInt32(refs, lookups.Count());
  refs.SetPosition(0);
  TFeatureSetLookupReferenceList list(m.Set());
  EXPECT_EQ(ErrorOf([&] { list.LoadFromProjectStream(refs, 12); }), "Lookup index out of bounds (4)");
  TOpenTypeFeatureReferenceList features(m.Set());
  // Reads the same eight bytes again, now as feature references. No feature has been added, so
  // index 4 is out of bounds here too, with the message of the other list.
  refs.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { features.LoadFromProjectStream(refs, 12); }), "Kerning feature index out of bounds (4)");
}

TEST(LayoutScripts, DisplayNamesAndTagRepair) {
  EXPECT_EQ(GetLanguageSystemName(0), "Default");
  EXPECT_EQ(GetLanguageSystemName(LayoutTag("ABA ")), "Abaza");
  EXPECT_EQ(GetLanguageSystemName(LayoutTag("QQQ ")), "Unknown");
  uint32_t repaired = 0;
  EXPECT_TRUE(RepairLanguageTagCase(LayoutTag("trk "), repaired));
  EXPECT_EQ(repaired, LayoutTag("TRK "));
  // The tag is already in upper case, so there is nothing to repair. The next line returns false
  // for another reason: QQQ is not registered in either case.
  EXPECT_FALSE(RepairLanguageTagCase(LayoutTag("TRK "), repaired));
  EXPECT_FALSE(RepairLanguageTagCase(LayoutTag("qqq "), repaired));
  Model m;
  TOpenTypeFeatureScript& latn = m.Set().Scripts().ForceByEnum(LayoutTag("latn"));
  EXPECT_EQ(latn.ForceLanguage(LayoutTag("ABA ")).DisplayName(), "Abaza (ABA)");
  // An unregistered tag still appears in parentheses, which keeps unknown languages apart from one
  // another. Tag 0 shows no tag at all.
  EXPECT_EQ(latn.ForceLanguage(LayoutTag("QQQ ")).DisplayName(), "Unknown (QQQ)");
  EXPECT_EQ(latn.ForceLanguage(0).DisplayName(), "Default");
}

// Records what the language system applies.
class RecordingSegment : public TScriptSegment {
public:
  std::vector<std::string> Applied;
  void TraceFeature(const TOpenTypeFeature* aFeature, const TOpenTypeFeature* aTarget,
                    const TAbstractFeatureSetLookup* aLookup) override {
    TScriptSegment::TraceFeature(aFeature, aTarget, aLookup);
    // Keeps the tag of the feature and the name of the lookup, such as "liga:lig"; the target
    // feature is not recorded. The base class is called first so that its own handling still takes
    // place.
    Applied.push_back(aFeature->Tag().Tag() + ":" + aLookup->Name());
  }
};

// A named lookup of the kind, added to the set's lookup list.
TAbstractFeatureSetLookup& AddNamedLookup(TOpenTypeFeatureSet& aSet, int aKind, const char* aName) {
  TAbstractFeatureSetLookup& l = aSet.Lookups().Add(aSet.AddLookupOfKind(aKind));
  l.SetName(aName);
  return l;
}

// A feature of the tag holding the lookups, added to the set's features.
TOpenTypeFeature& AddFeatureOf(TOpenTypeFeatureSet& aSet, const char* aTag,
                               const std::vector<TAbstractFeatureSetLookup*>& aLookups) {
  TOpenTypeFeature& f =
      aSet.Features().Add(std::make_unique<TOpenTypeFeature>(aSet, TOpenTypeFeatureTagRec::FromTag(aTag)));
  // The feature refers to lookups that the set's list already owns, in the order given, which may
  // differ from the order of that list.
  for (auto* l : aLookups)
    f.Lookups().AddRef(*l);
  return f;
}

TEST(LayoutScripts, LanguageSystemAppliesFeaturesInStages) {
  Model m;
  TOpenTypeFeatureSet& set = m.Set();
  auto lookup = [&](int kind, const char* name) -> TAbstractFeatureSetLookup& {
    return AddNamedLookup(set, kind, name);
  };
  // Shared by liga and dlig below, so the trace shows for which of the two features it was
  // applied.
  TAbstractFeatureSetLookup& lig = lookup(14, "lig");
  TAbstractFeatureSetLookup& kern = lookup(2, "kern");
  auto feature = [&](const char* tag, std::vector<TAbstractFeatureSetLookup*> aLookups) -> TOpenTypeFeature& {
    return AddFeatureOf(set, tag, aLookups);
  };
  TOpenTypeFeatureLanguage& dflt = set.Scripts().ForceByEnum(LayoutTag("latn")).ForceLanguage(0);
  dflt.Features().AddRef(feature("liga", {&lig}));
  dflt.Features().AddRef(feature("dlig", {&lig}));
  dflt.Features().AddRef(feature("kern", {&kern}));
  TOpenTypeFeatureTagRecList requested;
  requested.AddFeature(TOpenTypeFeatureTagRec::FromTag("dlig"));
  RecordingSegment layout;
  layout.SetScriptTag(LayoutTag("latn"));
  dflt.ApplyToSegment(set.Lookups(), layout, true, 0, requested);
  // The lookup lig is reported once, for liga, which comes before dlig in the language system. The
  // requested dlig has no lookup left to apply and leaves no entry.
  EXPECT_EQ(layout.Applied, (std::vector<std::string>{"liga:lig", "kern:kern"}));
  // A second segment, because Applied keeps growing over the life of a segment.
  RecordingSegment simple;
  simple.SetScriptTag(LayoutTag("latn"));
  dflt.ApplyToSegment(set.Lookups(), simple, false, 0, requested);
  // With the third argument false, the requested features alone are applied: liga and kern drop
  // out, and lig is now reported for dlig.
  EXPECT_EQ(simple.Applied, (std::vector<std::string>{"dlig:lig"}));
}

// A lookup applies once, at the first stage holding one of its features,
// for the first such feature in the language's order; within a stage the
// lookups keep the lookup list's order, whatever order the features have.
TEST(LayoutScripts, LookupsApplyAtTheirFirstStageInListOrder) {
  struct Case {
    const char* Script;
    std::vector<std::string> Applied;
  };
  // In arab, A belongs to init and isol and runs at the earlier isol stage. In latn neither
  // applies, so A and B are missing. There liga and ccmp share a stage, so C runs before D by list
  // order, while arab has ccmp in an earlier one. E is reported for calt, whose stage precedes
  // that of dlig.
  const Case cases[] = {
      {"arab", {"ccmp:D", "isol:A", "isol:B", "liga:C", "calt:E", "dlig:H", "kern:G"}},
      {"latn", {"liga:C", "ccmp:D", "calt:E", "dlig:H", "kern:G"}},
  };
  for (const Case& c : cases) {
    // A fresh model for each script, so the lookups of one case cannot turn up in the other.
    Model m;
    TOpenTypeFeatureSet& set = m.Set();
    auto lookup = [&](int kind, const char* name) -> TAbstractFeatureSetLookup& {
      return AddNamedLookup(set, kind, name);
    };
    TAbstractFeatureSetLookup& a = lookup(14, "A");
    TAbstractFeatureSetLookup& b = lookup(14, "B");
    TAbstractFeatureSetLookup& cl = lookup(14, "C");
    TAbstractFeatureSetLookup& d = lookup(14, "D");
    TAbstractFeatureSetLookup& e = lookup(14, "E");
    // Held only by smcp, which is neither requested nor applied by default, so F must be missing
    // from both expected lists.
    TAbstractFeatureSetLookup& f = lookup(14, "F");
    TAbstractFeatureSetLookup& g = lookup(2, "G");
    TAbstractFeatureSetLookup& h = lookup(14, "H");
    auto feature = [&](const char* tag, std::vector<TAbstractFeatureSetLookup*> aLookups) -> TOpenTypeFeature& {
      return AddFeatureOf(set, tag, aLookups);
    };
    TOpenTypeFeatureLanguage& dflt = set.Scripts().ForceByEnum(LayoutTag(c.Script)).ForceLanguage(0);
    // Features in an order unlike the stages': the lookups' stages decide.
    dflt.Features().AddRef(feature("kern", {&g}));
    dflt.Features().AddRef(feature("dlig", {&e, &h}));
    dflt.Features().AddRef(feature("init", {&a}));
    dflt.Features().AddRef(feature("liga", {&cl}));
    // Lists B before A, against the order of the lookup list. The expected trace has A first,
    // which shows that the feature's own order does not count.
    dflt.Features().AddRef(feature("isol", {&b, &a}));
    dflt.Features().AddRef(feature("calt", {&e}));
    dflt.Features().AddRef(feature("ccmp", {&d}));
    // D is already held by ccmp, which was added before; the expected trace names ccmp, not locl.
    dflt.Features().AddRef(feature("locl", {&d}));
    dflt.Features().AddRef(feature("smcp", {&f}));
    TOpenTypeFeatureTagRecList requested;
    requested.AddFeature(TOpenTypeFeatureTagRec::FromTag("dlig"));
    RecordingSegment segment;
    segment.SetScriptTag(LayoutTag(c.Script));
    dflt.ApplyToSegment(set.Lookups(), segment, true, 0, requested);
    EXPECT_EQ(segment.Applied, c.Applied) << c.Script;
  }
}

TEST(LayoutModel, ProjectRecordsReadBackByteIdentical) {
  Model m;
  TOpenTypeFeatureSet& set = m.Set();
  TGlyphClass& user = m.NewClass({1, 2, 3}, gcsUser, "abc");
  // Gives the class a subclass, so that the record also contains a reference from one class to
  // another.
  user.SubClasses().AddRef(set.GlyphClasses().Class0());
  m.Classes().ForceByGlyphId(5);
  TAbstractFeatureSetLookup& l = set.Lookups().Add(set.AddLookupOfKind(11));
  l.SetName("one");
  l.SetFilterClass(&user);
  l.AddSubTable();
  set.Lookups().Add(set.AddLookupOfKind(3)).AddSubTable("marks");
  TOpenTypeFeature& f = set.Features().Add(std::make_unique<TOpenTypeFeature>(set, TOpenTypeFeatureTagRec::FromTag("ss01")));
  f.Lookups().AddRef(l);
  // Binary data with zero bytes at the front, so the length is passed explicitly.
  f.FeatureParams().WriteBuffer("\0\0\1\4", 4);
  TOpenTypeFeatureScript& arab = set.Scripts().ForceByEnum(LayoutTag("arab"));
  arab.ForceLanguage(0).Features().AddRef(f);
  arab.ForceLanguage(LayoutTag("URD ")).Features().AddRef(f);
  set.RebuildIds();
  TMemoryStream first;
  // The order matters for reading back: lookups refer to classes, features to lookups, and
  // languages to features. With the targets written first, each reference finds its object already
  // loaded.
  m.Classes().SaveToProjectStream(first);
  set.Lookups().SaveToProjectStream(first);
  set.Features().SaveToProjectStream(first);
  set.Scripts().SaveToProjectStream(first);

  Model n;
  TOpenTypeFeatureSet& back = n.Set();
  first.SetPosition(0);
  n.Classes().LoadFromProjectStream(first, 12);
  back.Lookups().LoadFromProjectStream(first, 12);
  back.Features().LoadFromProjectStream(first, 12);
  back.Scripts().LoadFromProjectStream(first, 12);
  // The four readers together must use up the data exactly; a byte left over would mean that a
  // reader and its writer disagree about the layout.
  EXPECT_EQ(first.Position(), first.Size());
  back.RebuildIds();
  TMemoryStream second;
  n.Classes().SaveToProjectStream(second);
  back.Lookups().SaveToProjectStream(second);
  back.Features().SaveToProjectStream(second);
  back.Scripts().SaveToProjectStream(second);
  EXPECT_EQ(Bytes(first), Bytes(second));
  // The filter class must be the one in the new model. A comparison by address shows that the
  // stored reference was resolved there.
  EXPECT_EQ(back.Lookups().Items(0).FilterClass(), &n.Classes().Items(0));
  EXPECT_EQ(back.Lookups().Items(1).GetLookupKind(), 3);

  // Every shorter record fails with the stream's read error, as does a
  // count inflated past the bytes left.
  for (int64_t cut = 0; cut < first.Size(); ++cut) {
    TMemoryStream part;
    // Copies the first cut bytes, from none at all up to one less than the full record.
    part.WriteBuffer(first.Memory(), cut);
    part.SetPosition(0);
    // A new model for each cut, so what a failed load left behind does not affect the next one.
    Model o;
    // The cut may fall into the part of any of the four readers, so they share one check; those
    // before the cut succeed, and the one that meets it throws.
    EXPECT_THROW(
        {
          o.Classes().LoadFromProjectStream(part, 12);
          o.Set().Lookups().LoadFromProjectStream(part, 12);
          o.Set().Features().LoadFromProjectStream(part, 12);
          o.Set().Scripts().LoadFromProjectStream(part, 12);
        },
        EReadError)
        << "cut at " << cut;
  }
  TMemoryStream inflated;
  // The stream consists of a count of one million and nothing else, so the first entry already
  // runs out of data.
  WriteInt32(inflated, 1000000);
  inflated.SetPosition(0);
  EXPECT_THROW(n.Classes().LoadFromProjectStream(inflated, 12), EReadError);
}

TEST(LayoutModel, ProjectBlockCarriesTheModel) {
  Model m;
  TOpenTypeFeatureSet& set = m.Set();
  m.NewClass({1, 2}, gcsUser, "pair");
  TAbstractFeatureSetLookup& l = set.Lookups().Add(set.AddLookupOfKind(12));
  l.AddSubTable();
  TOpenTypeFeature& f = set.Features().Add(std::make_unique<TOpenTypeFeature>(set, TOpenTypeFeatureTagRec::FromTag("ccmp")));
  f.Lookups().AddRef(l);
  set.Scripts().ForceByEnum(LayoutTag("DFLT")).ForceLanguage(0).Features().AddRef(f);
  TMemoryStream first;
  set.SaveToProjectStreamEx(first);
  Model n;
  first.SetPosition(0);
  n.Set().LoadFromProjectStreamEx(first);
  EXPECT_EQ(n.Set().Lookups().Count(), 1);
  // Follows the chain from script to default language, feature and lookup in the loaded model, so
  // a reference lost at one step would show here.
  EXPECT_EQ(n.Set().Scripts().Items(0).DefaultLanguage()->Features().Items(0).Lookups().Count(), 1);
  TMemoryStream second;
  n.Set().SaveToProjectStreamEx(second);
  EXPECT_EQ(Bytes(first), Bytes(second));
  // An empty model: only the feature parameters, right after the table.
  Model e;
  TMemoryStream empty;
  e.Set().SaveToProjectStreamEx(empty);
  // Skips the leading 4 bytes and six table entries of 4 bytes, which leads to the seventh entry
  // at 28. Its value 32 is the offset right after it, 28 + 4, where the table ends.
  empty.SetPosition(4 + 6 * 4);
  EXPECT_EQ(ReadInt32(empty), 32);
  // Version 11 is read: this block is cut short inside it.
  for (int32_t version : {1, 13, 11}) {
    TMemoryStream s;
    WriteInt32(s, version);
    WriteInt32(s, 0);
    s.SetPosition(0);
    // Versions 1 and 13 are refused with the number as eight hex digits, so 13 reads 0000000D.
    // Version 11 passes that check and then runs out of data, as the stream holds just 8 bytes.
    EXPECT_EQ(ErrorOf([&] { e.Set().LoadFromProjectStreamEx(s); }),
              version == 13  ? "Unsupported OpenType feature format 0000000D"
              : version == 1 ? "Unsupported OpenType feature format 00000001"
                             : "Stream read error");
  }
}

TEST(LayoutLookups, SubtableRecordsAndNames) {
  Model m;
  TOpenTypeFeatureSet& set = m.Set();
  TAbstractFeatureSetLookup& lookup = set.Lookups().Add(set.AddLookupOfKind(11));
  TAbstractFeatureSetLookupSub& sub = lookup.AddSubTable();
  // No name was passed to AddSubTable, so the subtable gets a numbered default name.
  EXPECT_EQ(sub.Name(), "Subtable 1");
  // A single substitution counts its items and glyph-level substitutions.
  EXPECT_EQ(sub.DisplayName(), "Subtable 1 (0/0)");
  EXPECT_EQ(lookup.FullItemCount(), 0);
  EXPECT_EQ(lookup.GetMaxContext(), 1);
  // Version 10: the flags follow the base record; with bit 0 an extra block
  // is skipped whatever it holds.
  struct Case {
    uint32_t Version;
    uint16_t Flags;
    // The length of the extra block, or -1 when the case writes none. A length of 0 is a case of
    // its own: the length field is there but no bytes follow it.
    int32_t Extra;
  };
  for (const Case& c : {Case{9, 0, -1}, Case{10, 0, -1}, Case{10, 1, 0}, Case{10, 1, 3}}) {
    TMemoryStream s;
    WriteUnicodeString(s, "n");
    WriteUnicodeString(s, "");
    // Records before version 10 have no flags field, so writing one for version 9 would shift all
    // that follows by two bytes.
    if (c.Version >= 10)
      WriteUInt16(s, c.Flags);
    if (c.Extra >= 0) {
      WriteInt32(s, c.Extra);
      for (int32_t i = 0; i < c.Extra; ++i)
        WriteByte(s, 7);
    }
    WriteInt32(s, 0);  // no items
    // A marker after the record. Reading it next proves that the loader stopped exactly at the
    // end, having skipped the extra block neither too short nor too far.
    WriteByte(s, 0x5A);
    s.SetPosition(0);
    // A subtable owned by this loop and not added to the lookup, so the lookup's own contents stay
    // as they were.
    std::unique_ptr<TAbstractFeatureSetLookupSub> read = lookup.CreateSubTable();
    read->LoadFromProjectStreamRC13(s, c.Version);
    EXPECT_EQ(ReadByte(s), 0x5A) << c.Version << " " << c.Extra;
  }
  TMemoryStream written;
  sub.SaveToProjectStreamRC14(written);
  // The parts are a length of 4 bytes, the ten characters of "Subtable 1" at 2 bytes each, 4 for
  // the empty second string, 2 for the flags and 4 for the item count, together 34.
  EXPECT_EQ(written.Size(), 4 + 20 + 4 + 2 + 4);
  // Kinds 1, 1, 2 are numbered 1, 2, 1; a tag never counted has 0.
  TLookupNamingCounter lookups;
  EXPECT_EQ(lookups.IncGetCount(1), 1);
  EXPECT_EQ(lookups.IncGetCount(1), 2);
  EXPECT_EQ(lookups.IncGetCount(2), 1);
  TFeatureNamingCounter features;
  EXPECT_EQ(features.GetCount(LayoutTag("liga")), 0);
  // Two lookups named Kern and kern: the second becomes Kern_1.
  lookup.SetName("kern");
  TAbstractFeatureSetLookup& other = set.Lookups().Add(set.AddLookupOfKind(2));
  other.SetName("Kern");
  set.Lookups().ForceUniqueName(other, false);
  EXPECT_EQ(other.Name(), "Kern_1");
  set.Lookups().ForceUniqueName(lookup, true);
  // The other lookup is called Kern_1 by now, so nothing collides and the name stays.
  EXPECT_EQ(lookup.Name(), "kern");
  other.SetName("kern");
  set.Lookups().ForceUniqueName(other, true);
  // With true a colliding name is replaced by a numbered one made from the lookup's kind; with
  // false, as above, it keeps its text and gets a suffix.
  EXPECT_EQ(other.Name(), "PairAdjustment1");
  // Sorted by kind: GPOS before GSUB.
  TFeatureSetLookupReferenceList refs(set);
  // Added in the reverse of the expected order, so the sort has to move something.
  refs.AddRef(lookup);
  refs.AddRef(other);
  set.RebuildIds();
  refs.SortByType();
  EXPECT_EQ(&refs.Items(0), &other);
}

TEST(LayoutObjects, NamesCopiesAndReferenceLists) {
  struct Case {
    const char* Name;
    const char* Valid;
  };
  // Characters that are not allowed are dropped and not replaced, which joins the parts: "a b/c"
  // becomes "abc". The accented letter is two bytes in UTF-8 and both disappear. A name of blanks
  // alone ends up empty.
  for (const Case& c : {Case{"   ", ""}, Case{"a b/c", "abc"}, Case{"caf\xC3\xA9(1)", "caf1"}, Case{"x%<y>", "xy"}})
    EXPECT_EQ(ValidFeatureSetName(c.Name), c.Valid);
  Model m;
  // A second font with a feature set of its own. Classes hold references within their set, so
  // assigning by reference across the two must fail even though the types match.
  Model other;
  TGlyphClass& mine = m.NewClass({1}, gcsUser, "mine");
  TGlyphClass& theirs = other.NewClass({1}, gcsUser, "theirs");
  EXPECT_EQ(ErrorOf([&] { mine.AssignByRef(&theirs); }),
            "Cannot assign \"TGlyphClass\" by reference to \"TGlyphClass\" because they are not part of the same "
            "featureset!");
  EXPECT_EQ(ErrorOf([&] { mine.Assign(nullptr); }), "Cannot assign \"nil\" to \"TGlyphClass\"");
  TAbstractFeatureSetLookup& lookup = m.Set().Lookups().Add(m.Set().AddLookupOfKind(11));
  // Here the set is the same but the types differ, and the message names both.
  EXPECT_EQ(ErrorOf([&] { mine.AssignByRef(&lookup); }), "Cannot assign \"TGSUBSingleLookup\" to \"TGlyphClass\"");
  // A name length of 0 or below reads no characters.
  TMemoryStream s;
  // A negative length must neither read characters nor move the stream back; the position check
  // below would reveal either. The class was named "mine" before, so an empty name shows that the
  // load replaced it.
  WriteInt32(s, -3);
  WriteInt32(s, 0);
  WriteByte(s, gcsUser);
  WriteInt32(s, 0);
  s.SetPosition(0);
  mine.LoadFromProjectStreamRC13(s, 12);
  EXPECT_EQ(mine.Name(), "");
  EXPECT_EQ(s.Position(), s.Size());
  TGlyphClassReferenceList refs(m.Set());
  refs.AddRef(mine);
  refs.AddRef(*m.Classes().GetClassByName("class0"));
  refs.AddRef(mine);
  // The class is listed twice, around class0. Both entries go in one call, and the result tells
  // whether something was removed, so the repeated call at the end returns false.
  EXPECT_TRUE(refs.RemoveAll(mine));
  EXPECT_EQ(refs.Count(), 1);
  EXPECT_FALSE(refs.RemoveAll(mine));
}

} // namespace layoutmodel_test
} // namespace
