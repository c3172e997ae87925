// The registered language systems, the list operations of scripts, language
// systems, features and lookups, and the names of stylistic sets, on small
// models and on the language systems and set names of real fonts.
#include "fontengine/base/nametable.h"
#include "fontengine/base/streams.h"
#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphnamedata.h"
#include "fontengine/model/masters.h"
#include "testing/corpus.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace layoutlists_test {

using namespace qv;
using namespace qv::fontengine;

// A font of four glyphs: .notdef at index 0, then a, b and c at 1 to 3, since i = 1 gives char('a'
// + 0). The feature set is reached through the font, so references taken from Set() are good for
// as long as the Model lives.
struct Model {
  TFontContainer Font;
  Model() {
    for (int i = 0; i < 4; ++i)
      Font.AddGlyph(i == 0 ? ".notdef" : std::string(1, char('a' + i - 1)));
  }
  TOpenTypeFeatureSet& Set() { return Font.FeatureSet(); }
  // The list takes ownership through the unique_ptr and hands back a reference to the stored
  // feature, so callers can keep it while the feature stays in the list. The name is set after the
  // feature has joined the list, and equal tags are accepted, as the four liga and ss01 entries
  // below rely on.
  TOpenTypeFeature& AddFeature(const char* aTag, const char* aName = "") {
    TOpenTypeFeature& f =
        Set().Features().Add(std::make_unique<TOpenTypeFeature>(Set(), TOpenTypeFeatureTagRec::FromTag(aTag)));
    f.SetName(aName);
    return f;
  }
};

// Returns the names in list order, so one comparison checks both the content and the order.
std::vector<std::string> Names(const TFeatureSetObjectList<TOpenTypeFeature>& aList) {
  std::vector<std::string> names;
  for (TOpenTypeFeature* f : aList.Values())
    names.push_back(f->Name());
  return names;
}

TEST(LayoutLanguageTags, RegistryNamesAndTagRepair) {
  EXPECT_EQ(LanguageTagCount(), 633);  // the 634 rows name DIV twice
  struct Case {
    // A std::string and not a const char*, because one case carries a zero byte as its fourth
    // character and a C string would end before it.
    std::string Tag;
    const char* Name;
  };
  const Case cases[] = {
      {"ABA ", "Abaza"},
      {"ZZA ", "Zazaki"},                           // the last row
      {"ISM ", "Inari Sami"},
      {"MOL ", "Moldavian"},
      {"DIV ", "Divehi (Dhivehi, Maldivian)"},
      {"BAD ", "Badaga"},                           // a blank sorts before a digit
      {"BAD0", "Banda"},
      {"ZHTM", "Chinese, Traditional, Macao SAR"},  // four letters
      {"HO  ", "Ho"},                               // two letters
      {"WA  ", "Wa"},
      {"TYZ ", "T\u00e0y"},
      {"QUC ", "K\u2019iche\u2019"},
      {std::string("ENG\0", 4), "English"},         // trimmed of control characters
      {" ENG", "English"},
      {"eng ", "Unknown"},                          // case counts
      {"AAQ ", "Unknown"},                          // registered after the table was fixed
      {"DHV ", "Unknown"},
      {"QQQ ", "Unknown"},
      {"ZZZZ", "Unknown"},
      {"A   ", "Unknown"},
  };
  for (const Case& c : cases) {
    const uint32_t tag = LayoutTag(c.Tag);
    EXPECT_EQ(GetLanguageSystemName(tag), c.Name) << '"' << c.Tag << '"';
    // The expected answer is derived from the name column: a tag is known exactly when its name is
    // not "Unknown". This ties the two functions together, so a row found by one and missed by the
    // other fails here.
    EXPECT_EQ(IsKnownLanguageTag(tag), std::string(c.Name) != "Unknown") << '"' << c.Tag << '"';
  }
  // Tag 0 stands for the default language system. It has a display name, yet it does not count as
  // a registered tag.
  EXPECT_EQ(GetLanguageSystemName(0), "Default");
  EXPECT_FALSE(IsKnownLanguageTag(0));
  struct Repair {
    const char* Tag;
    bool Repaired;
    const char* Result;
  };
  // The return value and the output answer different questions. "ism " gives true and "ISM "
  // because the upper-case form is registered and differs from the input. "ISM " gives false
  // because nothing had to change. "aaq " gives false because AAQ is not registered, but the
  // output still holds the upper-case form.
  for (const Repair& r : {Repair{"ism ", true, "ISM "}, Repair{"zhtm", true, "ZHTM"}, Repair{"Bad0", true, "BAD0"},
                          Repair{"ISM ", false, "ISM "}, Repair{"aaq ", false, "AAQ "}, Repair{"qqq ", false, "QQQ "}}) {
    // Zero matches none of the expected tags, so a call that left the output unwritten would show
    // up in the comparison.
    uint32_t repaired = 0;
    EXPECT_EQ(RepairLanguageTagCase(LayoutTag(r.Tag), repaired), r.Repaired) << r.Tag;
    EXPECT_EQ(repaired, LayoutTag(r.Result)) << r.Tag;
  }
}

// The language systems of a font's GSUB and GPOS as fontTools reads them.
std::set<std::string> FontLanguageTags(const std::filesystem::path& aFont) {
  // Starts as a failure value, so a run that never reports an exit code does not pass for a good
  // one.
  int code = -1;
  const std::string out = qv::testing::RunProgram(
      {"/usr/bin/python3", "-c",
       "import sys\n"
       "from fontTools.ttLib import TTFont\n"
       "t = TTFont(sys.argv[1])\n"
       "for name in ('GSUB', 'GPOS'):\n"
       "    if name in t:\n"
       "        for s in t[name].table.ScriptList.ScriptRecord:\n"
       "            for l in s.Script.LangSysRecord:\n"
       "                print(l.LangSysTag.replace(' ', '_'))\n",
       aFont.string()},
      &code);
  // This has to be EXPECT: the ASSERT macros return without a value, which a function returning a
  // set cannot do. After a failure the caller gets whatever was printed.
  EXPECT_EQ(code, 0);
  // The script prints a tag once for each script and table that lists it; the set folds these
  // repeats into one entry. Default language systems are not among the LangSysRecord entries, so
  // they do not appear.
  std::set<std::string> tags;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The script prints blanks as underscores to keep the padding visible at the end of a line.
    // Here "CAT_" becomes "CAT " again, the four-character form used as the key in the expected
    // maps.
    for (char& c : line)
      if (c == '_')
        c = ' ';
    tags.insert(line);
  }
  return tags;
}

TEST(LayoutLanguageTags, RealFontsShowRegisteredNames) {
  struct Font {
    const char* Package;
    const char* Path;
    // The keys serve as the exact set of tags the font must list, the values as the names the
    // registry must give for them.
    std::map<std::string, std::string> Names;
  };
  const Font fonts[] = {
      {"fonts-dejavu-core",
       "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
       {{"CAT ", "Catalan"},
        {"ESP ", "Spanish"},
        {"GAL ", "Galician"},
        {"ISM ", "Inari Sami"},
        {"KSM ", "Kildin Sami"},
        {"KUR ", "Kurdish"},
        {"LSM ", "Lule Sami"},
        {"MKD ", "Macedonian"},
        {"MOL ", "Moldavian"},
        {"NSM ", "Northern Sami"},
        {"ROM ", "Romanian"},
        {"SKS ", "Skolt Sami"},
        {"SND ", "Sindhi"},
        {"SRB ", "Serbian"},
        {"SSM ", "Southern Sami"},
        {"URD ", "Urdu"}}},
      {"fonts-noto-core",
       "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
       {{"FAR ", "Persian"}, {"KSH ", "Kashmiri"}, {"SND ", "Sindhi"}, {"URD ", "Urdu"}}},
  };
  for (const Font& font : fonts) {
    const std::filesystem::path path = qv::testing::CorpusFile(font.Package, font.Path);
    if (path.empty())
      QV_CORPUS_MISSING(font.Path);
    std::set<std::string> listed;
    for (const auto& [tag, name] : font.Names)
      listed.insert(tag);
    // Both directions are checked: a tag the font has but the map lacks fails just like a missing
    // one. It is an ASSERT because the names below mean little if the font is not the expected
    // one.
    ASSERT_EQ(FontLanguageTags(path), listed) << font.Path;
    Model m;
    // The languages of both fonts go under latn, the Arabic ones too. The display name expected
    // below is built from the language tag alone, so the script does not matter here.
    TOpenTypeFeatureScript& script = m.Set().Scripts().ForceByEnum(LayoutTag("latn"));
    for (const auto& [tag, name] : font.Names) {
      EXPECT_EQ(GetLanguageSystemName(LayoutTag(tag)), name) << tag;
      // The blank padding is trimmed inside the parentheses: "ISM " is shown as "Inari Sami
      // (ISM)".
      const std::string shown = name + " (" + std::string(Trim(tag)) + ")";
      EXPECT_EQ(script.ForceLanguage(LayoutTag(tag)).DisplayName(), shown);
      // The display name must lead back to the same entry as the tag. ForceLanguage on the line
      // before has made sure that this entry exists.
      EXPECT_EQ(script.Languages().FindByDisplayName(shown), script.Languages().FindByTag(LayoutTag(tag)));
    }
  }
}

TEST(LayoutFeatureLists, SortByNaturalNameAndCopies) {
  Model m;
  TOpenTypeFeatureSet& set = m.Set();
  TAbstractFeatureSetLookup& single = set.Lookups().Add(set.AddLookupOfKind(11));
  TAbstractFeatureSetLookup& pair = set.Lookups().Add(set.AddLookupOfKind(2));
  TOpenTypeFeature& liga10 = m.AddFeature("liga", "Liga10");
  m.AddFeature("liga", "liga2");
  m.AddFeature("kern", "kern");
  m.AddFeature("liga", "Liga2");
  m.AddFeature("ss01", "Liga002");
  liga10.Lookups().AddRef(single);
  liga10.Lookups().AddRef(pair);
  // The length is passed explicitly because the data starts with a zero byte, which would end a C
  // string at once.
  liga10.FeatureParams().WriteBuffer("\0\1", 2);
  TOpenTypeFeatureList& features = set.Features();
  // Digit runs by value and letters without case; equal names that way by
  // their characters.
  features.SortByNaturalName();
  // Liga002, Liga2 and liga2 tie under the natural comparison, as 002 and 2 have the same value
  // and case is ignored. Plain character order then decides: '0' sorts before '2', and 'L' before
  // 'l'. Liga10 comes last because 10 is greater than 2, although '1' sorts before '2' as a
  // character.
  EXPECT_EQ(Names(features), (std::vector<std::string>{"kern", "Liga002", "Liga2", "liga2", "Liga10"}));

  // A copy owns features of its own that list the same lookups.
  set.RebuildIds();
  // The second argument chooses between owning and referring: false makes a list that owns its
  // features, true (used further down) one that only points at them.
  TOpenTypeFeatureList copy(set, false);
  copy.Assign(features);
  EXPECT_TRUE(copy.OwnsObjects());
  ASSERT_EQ(copy.Count(), 5);
  // After the sort Liga10 is the last of five, so its copy sits at index 4. A different address
  // with equal content shows that Assign made a new object.
  TOpenTypeFeature& liga10Copy = copy.Items(4);
  EXPECT_NE(&liga10Copy, &liga10);
  EXPECT_EQ(liga10Copy.Name(), "Liga10");
  EXPECT_EQ(liga10Copy.Tag(), TOpenTypeFeatureTagRec::FromTag("liga"));
  EXPECT_TRUE(liga10Copy.Matches(liga10));
  EXPECT_EQ(liga10Copy.FeatureParams().Size(), 2);
  // The id is the zero-based position in the list. The ids were rebuilt after the sort, when
  // Liga10 stood at position 4.
  EXPECT_EQ(copy.Items(4).Id234(), 4);

  // By reference: the same features, which the list does not free.
  {
    // The inner block ends the life of this list before the next check. Reading liga10 afterwards
    // would touch freed memory if the list had owned its entries.
    TOpenTypeFeatureList refs(set, true);
    refs.AssignByRef(features);
    EXPECT_FALSE(refs.OwnsObjects());
    EXPECT_EQ(refs.Values(), features.Values());
  }
  EXPECT_EQ(liga10.Name(), "Liga10");
  TOpenTypeFeatureReferenceList byRef(set);
  // Puts in an entry first, so that AssignByRef has something to replace; if it appended instead,
  // the list would hold six features and not five.
  byRef.AddRef(liga10Copy);
  byRef.AssignByRef(features);
  EXPECT_EQ(byRef.Values(), features.Values());
  // AssignByRef also accepts another reference list as its source, not just the owning list used
  // above.
  TOpenTypeFeatureReferenceList fromRefs(set);
  fromRefs.AssignByRef(byRef);
  EXPECT_EQ(fromRefs.Values(), features.Values());

  // A lookup leaves every feature of a reference list and of a language system.
  fromRefs.RemoveLookup(single);
  // The removal acts on the shared feature and not on the list, so it shows through liga10 itself:
  // of its two lookups, single and pair, one is left.
  EXPECT_EQ(liga10.Lookups().Count(), 1);
  TOpenTypeFeatureScript& latn = set.Scripts().ForceByEnum(LayoutTag("latn"));
  TOpenTypeFeatureLanguage& deu = latn.ForceLanguage(LayoutTag("DEU "));
  deu.Features().AddRef(liga10);
  // Takes the second lookup away through the language system, which reaches the same liga10 object
  // and leaves it without lookups.
  deu.RemoveLookup(pair);
  EXPECT_TRUE(liga10.Lookups().Empty());
}

TEST(LayoutFeatureLists, LanguageListsByReferenceAndFanOuts) {
  Model m;
  TOpenTypeFeatureSet& set = m.Set();
  TOpenTypeFeature& kern = m.AddFeature("kern");
  TOpenTypeFeature& liga = m.AddFeature("liga");
  TAbstractFeatureSetLookup& lookup = set.Lookups().Add(set.AddLookupOfKind(11));
  liga.Lookups().AddRef(lookup);
  TOpenTypeFeatureScript& latn = set.Scripts().ForceByEnum(LayoutTag("latn"));
  TOpenTypeFeatureLanguage& deu = latn.ForceLanguage(LayoutTag("DEU "));
  TOpenTypeFeatureLanguage& trk = latn.ForceLanguage(LayoutTag("TRK "));
  // These three lines set the counts expected below: kern is listed by one language system, liga
  // by two.
  deu.Features().AddRef(kern);
  deu.Features().AddRef(liga);
  trk.Features().AddRef(liga);

  TOpenTypeFeatureLanguageList& languages = latn.Languages();
  EXPECT_EQ(languages.FindByEnum(LayoutTag("TRK ")), &trk);
  // FindByEnum returns null for a missing tag and creates nothing, unlike ForceLanguage; the list
  // still has two entries further down.
  EXPECT_EQ(languages.FindByEnum(LayoutTag("ENG ")), nullptr);
  set.Features().ClearReferences();
  languages.ReferenceFeatures();
  // The counters were cleared just before, so they show this one pass: one reference for each
  // language system that lists the feature, 1 for kern and 2 for liga.
  EXPECT_EQ(kern.RefCount(), 1);
  EXPECT_EQ(liga.RefCount(), 2);
  set.Lookups().ClearReferences();
  languages.ReferenceLookups(true);
  // The lookup is reached through liga, once from DEU and once from TRK, which makes 2. The
  // feature kern holds no lookups and adds nothing.
  EXPECT_EQ(lookup.RefCount(), 2);

  {
    // A list without a parent script that does not own its entries. It goes away at the end of the
    // block, and the count checked after it confirms that the script's own languages are still
    // there.
    TOpenTypeFeatureLanguageList view(set, nullptr, true);
    view.AssignByRef(languages);
    EXPECT_FALSE(view.OwnsObjects());
    EXPECT_EQ(view.Values(), languages.Values());
  }
  EXPECT_EQ(languages.Count(), 2);
  // The feature leaves each language system of the list: DEU had kern and liga and keeps kern, TRK
  // had only liga and ends up empty.
  languages.RemoveFeature(liga);
  EXPECT_EQ(deu.Features().Count(), 1);
  EXPECT_TRUE(trk.Features().Empty());

  // Sorting the language systems by tag is asked for and changes nothing.
  set.Scripts().SortScriptLanguagesByTag();
  EXPECT_EQ(&languages.Items(0), &deu);

  TScriptLanguagePair pair;
  EXPECT_FALSE(pair.IsAssigned());
  pair.Script = &latn;
  // A script alone is not enough. The pair counts as assigned once both pointers are set, and
  // Clear takes it back to the unassigned state.
  EXPECT_FALSE(pair.IsAssigned());
  pair.Language = &trk;
  EXPECT_TRUE(pair.IsAssigned());
  pair.Clear();
  EXPECT_FALSE(pair.IsAssigned());
}

// Records which operations the lookup passes on.
class RecordingSub : public TAbstractFeatureSetLookupSub {
public:
  // The log is borrowed and kept as a pointer, so the vector must outlive the calls made on this
  // subtable. aNames is the answer that CollectGlyphNameInfo will give.
  RecordingSub(TOpenTypeFeatureSet& aSet, TAbstractFeatureSetLookup& aParent, std::vector<std::string>& aLog,
               bool aNames = false)
      : TAbstractFeatureSetLookupSub(aSet, aParent), fLog(&aLog), fNames(aNames) {}
  void BreakClass(TGlyphClass&) override { Log("BreakClass"); }
  void RemoveClass(TGlyphClass&) override { Log("RemoveClass"); }
  void OptimizeItems() override { Log("OptimizeItems"); }
  void UpdateRuleFlags() override { Log("UpdateRuleFlags"); }
  void ClearValues() override { Log("ClearValues"); }
  void SortItems() override { Log("SortItems"); }
  void ReplaceLookup(TAbstractFeatureSetLookup&, TAbstractFeatureSetLookup&) override { Log("ReplaceLookup"); }
  void Reinterpolate(TFontMaster&) override { Log("Reinterpolate"); }
  void AutoSplit() override { Log("AutoSplit"); }
  void ReferenceClasses(bool) override { Log("ReferenceClasses"); }
  // Puts the byte it read into the log entry. This shows which part of the stream each subtable
  // received, not merely that it was called.
  void LoadFromUndoStreamMasters(TStream& aStream) override { Log("Load" + std::to_string(ReadByte(aStream))); }
  // Writes the last character of the name, so the name must not be empty. The entry is pushed
  // through the pointer because Log is not const and cannot be called from here.
  void SaveToUndoStreamMasters(TStream& aStream) const override {
    WriteByte(aStream, static_cast<uint8_t>(Name().back()));
    fLog->push_back(Name() + ":Save");
  }
  // The entry is logged before answering, so the log shows how far the lookup's search went before
  // a true result stopped it.
  bool CollectGlyphNameInfo(TGlyphNameData&) override {
    Log("CollectGlyphNameInfo");
    return fNames;
  }

private:
  void Log(const std::string& aWhat) { fLog->push_back(Name() + ":" + aWhat); }
  std::vector<std::string>* fLog;
  bool fNames;
};

TEST(LayoutLookups, OperationsReachEverySubtable) {
  Model m;
  TOpenTypeFeatureSet& set = m.Set();
  TAbstractFeatureSetLookup& lookup = set.Lookups().Add(set.AddLookupOfKind(11));
  TAbstractFeatureSetLookup& other = set.Lookups().Add(set.AddLookupOfKind(11));
  std::vector<std::string> log;
  for (const char* name : {"A", "B"}) {
    // Only A answers that it has a suggestion, which lets the last case tell a search that stops
    // from one that goes on to B.
    auto sub = std::make_unique<RecordingSub>(set, lookup, log, std::string(name) == "A");
    // The name has to be set before an operation runs, as it starts each log entry and supplies
    // the byte saved to the undo stream.
    sub->SetName(name);
    lookup.SubTables().Add(std::move(sub));
  }
  struct Case {
    const char* Operation;
    std::function<void()> Call;
    std::vector<std::string> Expected;
  };
  // Shared by the save and the load case. The load case reads what the save case wrote, so the
  // save row must stay ahead of it in the table.
  TMemoryStream masters;
  TFontMaster master(m.Font.FontMasters());
  // The operation on the lookup and the one it reaches can differ in name: AutoClass arrives as
  // OptimizeItems, CalculateDeletionFlags as UpdateRuleFlags. The expected lists also fix the
  // order, A before B.
  const Case cases[] = {
      {"AutoClass", [&] { lookup.AutoClass(); }, {"A:OptimizeItems", "B:OptimizeItems"}},
      {"CalculateDeletionFlags", [&] { lookup.CalculateDeletionFlags(); }, {"A:UpdateRuleFlags", "B:UpdateRuleFlags"}},
      {"ClearValues", [&] { lookup.ClearValues(); }, {"A:ClearValues", "B:ClearValues"}},
      {"SortItems", [&] { lookup.SortItems(); }, {"A:SortItems", "B:SortItems"}},
      {"ReplaceLookup", [&] { lookup.ReplaceLookup(lookup, other); }, {"A:ReplaceLookup", "B:ReplaceLookup"}},
      {"Reinterpolate", [&] { lookup.Reinterpolate(master); }, {"A:Reinterpolate", "B:Reinterpolate"}},
      {"AutoSplit", [&] { lookup.AutoSplit(); }, {"A:AutoSplit", "B:AutoSplit"}},
      // Each subtable counts its classes, then sorts its items.
      {"BreakReferencedClasses",
       [&] { lookup.BreakReferencedClasses(); },
       {"A:ReferenceClasses", "A:SortItems", "B:ReferenceClasses", "B:SortItems"}},
      {"SaveToUndoStreamMasters", [&] { lookup.SaveToUndoStreamMasters(masters); }, {"A:Save", "B:Save"}},
      {"LoadFromUndoStreamMasters",
       [&] {
         // Saving left the position after the two bytes 'A' and 'B'. From the start again, A reads
         // 65 and B reads 66.
         masters.SetPosition(0);
         lookup.LoadFromUndoStreamMasters(masters);
       },
       {"A:Load65", "B:Load66"}},
      // The first subtable with a suggestion ends the search.
      {"GetSuggestedGlyphNameInfo",
       [&] {
         TNewNames newNames;
         TGlyphNameData data(newNames, m.Font.Glyphs(1));
         EXPECT_TRUE(lookup.GetSuggestedGlyphNameInfo(data));
       },
       {"A:CollectGlyphNameInfo"}},
  };
  for (const Case& c : cases) {
    // The log is shared by the rows, so it must be emptied before each call or earlier entries
    // would be compared too.
    log.clear();
    c.Call();
    EXPECT_EQ(log, c.Expected) << c.Operation;
  }
}

TEST(LayoutFeatureParams, StylisticSetNamesBySet) {
  TFeatureParamStylisticSets sets;
  TNameInfoList given;
  // The name id 77 belongs to the source list. AddSet files the names under the set number, which
  // is the id the queries below expect.
  given.AddName(0x409, 77, "Open digits");
  given.AddName(0x407, 77, "Offene Ziffern");
  sets.AddSet(1, given);
  // A language the set already names keeps its first name.
  TNameInfoList more;
  more.AddName(0x409, 1, "Other");
  more.AddName(0x40C, 1, "Chiffres ouverts");
  sets.AddSet(1, more);
  sets.AddSet(4, more);
  sets.AddSet(0, more);  // no set 0 or 21: nothing is kept for them
  sets.AddSet(21, more);
  // Set 1 holds three names, its two own languages and the one new one from the second call; set 4
  // holds two. That makes 5, with nothing from sets 0 and 21.
  EXPECT_EQ(sets.Names.Count(), 5);
  struct Case {
    int32_t Set;
    std::map<int32_t, std::string> Names;
  };
  const Case cases[] = {
      {1, {{0x409, "Open digits"}, {0x407, "Offene Ziffern"}, {0x40C, "Chiffres ouverts"}}},
      {4, {{0x409, "Other"}, {0x40C, "Chiffres ouverts"}}},
      {2, {}},
      {21, {}},
  };
  TNameInfoList target;
  // An entry from before the first query. It must be gone afterwards, and likewise set 2 must come
  // back empty although the target still held the names of set 4.
  target.AddName(0x409, 9, "left over");
  for (const Case& c : cases) {
    sets.GetNamesByStylisticSet(c.Set, target);
    std::map<int32_t, std::string> got;
    for (int32_t i = 0; i < target.Count(); ++i) {
      EXPECT_EQ(target.Items(i).NameID, c.Set);
      got[target.Items(i).LanguageID] = target.Items(i).NameString;
    }
    EXPECT_EQ(got, c.Names) << "set " << c.Set;
  }
  // The target holds copies.
  sets.GetNamesByStylisticSet(1, target);
  // Changes the returned entry and then reads the stored one, which must keep its text.
  target.Items(0).NameString = "changed";
  EXPECT_EQ(sets.Names.Items(0).NameString, "Open digits");
}

TEST(LayoutFeatureParams, RealFontStylisticSetNames) {
  const std::filesystem::path path =
      qv::testing::CorpusFile("fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
  if (path.empty())
    QV_CORPUS_MISSING("Inter.var.ttf");
  // The UI name id of every stylistic set and every name record, as fontTools reads them.
  int code = -1;
  // The script prints two kinds of lines: "set", number, name id, and "name", language, name id,
  // text. The set lines come first, so the ids are in place before the first name record is
  // processed.
  const std::string out = qv::testing::RunProgram(
      {"/usr/bin/python3", "-c",
       "import sys\n"
       "from fontTools.ttLib import TTFont\n"
       "t = TTFont(sys.argv[1])\n"
       "for r in t['GSUB'].table.FeatureList.FeatureRecord:\n"
       "    p = r.Feature.FeatureParams\n"
       "    if r.FeatureTag.startswith('ss') and p is not None:\n"
       "        print('set', int(r.FeatureTag[2:]), p.UINameID)\n"
       "for n in t['name'].names:\n"
       "    if n.platformID == 3:\n"
       "        print('name', n.langID, n.nameID, n.toUnicode())\n",
       path.string()},
      &code);
  ASSERT_EQ(code, 0);
  TFeatureParams params;
  std::map<int32_t, int32_t> idOfSet;
  std::map<int32_t, std::vector<std::pair<int32_t, std::string>>> records;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "set") {
      int32_t set = 0, id = 0;
      fields >> set >> id;
      // Set numbers start at 1 and the array at 0, so ss01 goes into slot 0.
      params.StylisticSets().Ids[size_t(set - 1)] = id;
      idOfSet[set] = id;
    } else {
      int32_t language = 0, id = 0;
      fields >> language >> id;
      std::string text;
      // Takes the rest of the line, since a name may contain blanks that the >> operator would
      // split at. The blank after the id is still in front of the text and is erased next.
      std::getline(fields, text);
      text.erase(0, 1);
      // Keeps the records of all name ids, not just those of stylistic sets; the comparison below
      // picks the right ones by the set's id.
      records[id].emplace_back(language, text);
      params.ProcessNaming(language, id, text);
    }
  }
  // Fixes the number of sets found, so that the loop below cannot pass by running over too few of
  // them.
  ASSERT_EQ(idOfSet.size(), 4u);
  // Every set's names are the font's records under the set's id; copied
  // into the sets of a second model, they come back the same.
  TFeatureParamStylisticSets copy;
  for (const auto& [set, id] : idOfSet) {
    TNameInfoList names;
    params.StylisticSets().GetNamesByStylisticSet(set, names);
    // An ASSERT, because the loop after it indexes the record list with positions of the names
    // list. The names are expected in the order in which the font stores its records.
    ASSERT_EQ(names.Count(), int32_t(records[id].size())) << "ss" << set;
    for (int32_t i = 0; i < names.Count(); ++i) {
      EXPECT_EQ(names.Items(i).LanguageID, records[id][size_t(i)].first);
      EXPECT_EQ(names.Items(i).NameString, records[id][size_t(i)].second);
    }
    copy.AddSet(set, names);
    TNameInfoList back;
    copy.GetNamesByStylisticSet(set, back);
    ASSERT_EQ(back.Count(), names.Count());
    EXPECT_EQ(back.Items(0).NameString, names.Items(0).NameString);
  }
  TNameInfoList first;
  // Asked after the loop has added all the sets to the copy: set 1 must still have its single name
  // and none from the others.
  copy.GetNamesByStylisticSet(1, first);
  ASSERT_EQ(first.Count(), 1);
  EXPECT_EQ(first.Items(0).NameString, "Open digits");
}

} // namespace layoutlists_test
} // namespace
