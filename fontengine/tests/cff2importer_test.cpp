// The CFF2 importer: a real variable font (Cantarell, one axis with avar)
// imported whole against fontTools' glyph set at every master, and the
// table faults with their texts.
#include "fontengine/base/streams.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/tables/cff2importer.h"
#include "fontengine/tests/cff_helpers.h"
#include "fontengine/tests/sfnt_helpers.h"
#include "fontengine/tests/variation_helpers.h"
#include "testing/process_memory.h"
#include "testing/sanitizer.h"
#include "testing/thread_cpu_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace qv::fontengine {
namespace {
namespace cff2importer_test {

// Imports CFF2 tables into font containers and checks the masters, outlines and error texts that
// come back. A table comes either from a real font, compared with reference glyphs that a Python
// script prints, or from bytes put together here. For the latter, Program, Index, VariationStore
// and Build turn a TTable into bytes, OneAxisFont makes the container, and Import runs the
// importer and hands back its message or "no error". A container has its axes, its default
// master's tuple and its glyphs in place before the import runs.
std::string ErrorOf(const std::function<void()>& aBody) {
  try {
    aBody();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

// A container with the font's axes, a default master at the origin and
// aGlyphs glyphs.
std::unique_ptr<TFontContainer> MakeContainer(const std::string& aFile, const std::vector<std::string>& aNames) {
  auto font = std::make_unique<TFontContainer>();
  EXPECT_TRUE(vartest::LoadFontAxes(aFile, font->VariationAxes()));
  TVarTuple origin;
  for (int32_t i = 0; i < font->VariationAxes().Used(); ++i)
    origin.Add(0);
  font->FontMasters().DefaultMaster()->SetTuple(origin);
  for (const std::string& name : aNames)
    font->AddGlyph(name);
  return font;
}

TEST(CFF2Importer, CantarellEveryMasterAsFontToolsDrawsIt) {
  QV_CANTARELL_FONT(cantarell);
  const std::string file = cantarell.string();
  // The third argument keeps closing points in the reference, because the importer keeps them too:
  // a contour drawn back to its start holds that point twice.
  const auto defaults = cfftest::ReferenceGlyphs(file, 0, false);
  std::vector<std::string> names;
  for (const auto& g : defaults)
    names.push_back(g.Name);
  auto font = MakeContainer(file, names);
  TMemoryStream table;
  ASSERT_TRUE(sfnttest::LoadTable(file, "CFF2", table));
  table.SetPosition(0);
  TCFF2Importer importer(*font);
  importer.LoadFromCFF2Table(table);

  // Masters at the region tuples: the default, -1 and 1 on wght.
  TFontMasters& masters = font->FontMasters();
  ASSERT_EQ(masters.Count(), 3);
  std::vector<double> seen;
  for (int32_t m = 0; m < masters.Count(); ++m) {
    TFontMaster& master = masters.Items(m);
    const double wght = master.GetTuple()[0];
    seen.push_back(wght);
    std::ostringstream location;
    location << "wght=" << wght;
    // The default location was already drawn, so the script runs again just for the other masters.
    // Without the last argument the location is passed as normalized, which is what a master's
    // tuple holds.
    const auto reference = wght == 0 ? defaults : cfftest::ReferenceGlyphs(file, 0, false, location.str());
    ASSERT_EQ(int32_t(reference.size()), font->Count());
    int32_t mismatches = 0;
    for (int32_t g = 0; g < font->Count(); ++g) {
      TGlyphLayerMaster* layer = font->Glyphs(g).Layers().FindByMaster(master);
      ASSERT_NE(layer, nullptr);
      const std::string diff = cfftest::CompareOutline(layer->Outline().Elements(), reference[size_t(g)], 1.0);
      // The counter is raised inside the condition, once the difference is known to be non-empty.
      // Four mismatches at most are printed, the rest are counted without a message.
      if (!diff.empty() && ++mismatches < 5)
        ADD_FAILURE() << location.str() << " " << reference[size_t(g)].Name << ": " << diff;
    }
    EXPECT_EQ(mismatches, 0) << location.str();
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<double>{-1, 0, 1}));

  // Every named instance, interpolated from the masters through the axis'
  // avar mapping, as fontTools draws it at the instance's user value.
  vartest::TInstances instances;
  TFontContainer axesOnly;
  ASSERT_TRUE(vartest::LoadFontAxes(file, axesOnly.VariationAxes(), &instances));
  ASSERT_EQ(instances.size(), 5u);
  for (const auto& user : instances) {
    TVarTuple tuple;
    tuple.Add(font->VariationAxes().UsedAxis(0).UserToNormalized(user[0]));
    TLayerInterpolated location(tuple);
    std::ostringstream where;
    where << "wght=" << user[0];
    // The last argument passes the user value itself, so fontTools does its own normalization and
    // a wrong UserToNormalized shows up as an outline difference.
    const auto reference = cfftest::ReferenceGlyphs(file, 0, false, where.str(), true);
    int32_t mismatches = 0;
    for (int32_t g = 0; g < font->Count(); ++g) {
      auto instance = font->Glyphs(g).Layers().InstanceNeededEx(location);
      ASSERT_NE(instance, nullptr);
      const std::string diff = cfftest::CompareOutline(instance->Elements(), reference[size_t(g)], 1.0);
      if (!diff.empty() && ++mismatches < 5)
        ADD_FAILURE() << where.str() << " " << reference[size_t(g)].Name << ": " << diff;
    }
    EXPECT_EQ(mismatches, 0) << where.str();
  }
}


// --- Hand-built tables ---------------------------------------------------------

std::string Program(std::initializer_list<int> aBytes) {
  // Charstring operands from -107 to 107 are written as value + 139, so 139 is 0, 239 is 100 and
  // 39 is -100. The list holds int because a byte above 127 would be a narrowing error in a braced
  // list of signed char.
  std::string s;
  for (int b : aBytes)
    s += char(b);
  return s;
}


std::string U16(uint32_t v) { return {char(v >> 8), char(v & 0xff)}; }
std::string U32(uint32_t v) { return U16(v >> 16) + U16(v & 0xffff); }
// Five bytes whatever the value is. Build relies on this: it must know the length of the top DICT
// before it knows the offsets that go into it.
std::string Int32(uint32_t v) { return "\x1d" + U32(v); }

// A one-item-per-string INDEX with offSize 1 (2 when the items need it).
std::string Index(const std::vector<std::string>& aItems) {
  std::string out = U32(uint32_t(aItems.size()));
  if (aItems.empty())
    return out;
  // Offsets count from 1, so the total starts there and ends as the last offset. Items of 3 and 4
  // bytes give the offsets 1, 4 and 8; the two-byte form starts when the last one passes 255.
  size_t total = 1;
  for (const auto& item : aItems)
    total += item.size();
  const bool wide = total > 255;
  out += wide ? '\2' : '\1';
  uint32_t offset = 1;
  out += wide ? U16(offset) : std::string(1, char(offset));
  for (const auto& item : aItems) {
    offset += uint32_t(item.size());
    out += wide ? U16(offset) : std::string(1, char(offset));
  }
  for (const auto& item : aItems)
    out += item;
  return out;
}

// One axis and three regions: (0, 1, 1), (0, 0.5, 1), (-1, -1, 0); one
// item variation data subtable using all three.
std::string VariationStore() {
  std::string regions = U16(1) + U16(3);
  for (const auto& [start, peak, end] :
       std::vector<std::tuple<int, int, int>>{{0, 0x4000, 0x4000}, {0, 0x2000, 0x4000}, {-0x4000, -0x4000, 0}})
    regions += U16(uint16_t(start)) + U16(uint16_t(peak)) + U16(uint16_t(end));
  const std::string data = U16(0) + U16(0) + U16(3) + U16(0) + U16(1) + U16(2);
  // Format, region list offset, subtable count and one subtable offset: 12 bytes. The region list
  // takes 4 + 3 * 6 = 22, so the data subtable starts at 34.
  const uint32_t regionOffset = 2 + 4 + 2 + 4;
  const std::string store = U16(1) + U32(regionOffset) + U16(1) + U32(regionOffset + uint32_t(regions.size())) + regions + data;
  return U16(uint16_t(store.size())) + store;
}

// The pieces of one table, with defaults that import without an error once a charstring is given.
// The cases fill it by position, so the order of the fields must stay.
struct TTable {
  std::vector<std::string> CharStrings;
  std::string TopPrefix;                   // DICT entries before the offsets
  std::string Private = "\x8b\x8b\x06";    // BlueValues 0 0
  uint8_t HeaderSize = 5;
  std::string FDSelect;                    // empty: none
  std::vector<std::string> GlobalSubrs;
  std::string Store = VariationStore();    // with its 2-byte length
};

std::string Build(const TTable& t) {
  // Three offsets of five bytes and operators of 1, 2 and 1 bytes make 19; an FDSelect entry adds
  // 5 + 2. A new entry in the top DICT has to be counted here, or the offsets below point too
  // early.
  const uint32_t topSize = uint32_t(t.TopPrefix.size()) + 19 + (t.FDSelect.empty() ? 0 : 7);
  // The header written is five bytes long whatever HeaderSize says, so that field can be wrong
  // without moving the rest.
  const uint32_t afterTop = 5 + topSize;
  const std::string charStrings = Index(t.CharStrings);
  const std::string globalSubrs = Index(t.GlobalSubrs);
  const uint32_t charStringsAt = afterTop + uint32_t(globalSubrs.size());
  const uint32_t fdArrayAt = charStringsAt + uint32_t(charStrings.size());
  const uint32_t fdArraySize = 4 + 1 + 2 + 11;
  const uint32_t privateAt = fdArrayAt + fdArraySize;
  const uint32_t vstoreAt = privateAt + uint32_t(t.Private.size());
  const std::string& store = t.Store;
  const uint32_t fdSelectAt = vstoreAt + uint32_t(store.size());
  std::string top = t.TopPrefix + Int32(charStringsAt) + "\x11" + Int32(fdArrayAt) + "\x0c\x24" + Int32(vstoreAt) + "\x18";
  if (!t.FDSelect.empty())
    top += Int32(fdSelectAt) + "\x0c\x25";
  const std::string fontDict = Int32(uint32_t(t.Private.size())) + Int32(privateAt) + "\x12";
  std::string out = std::string{2, 0, char(t.HeaderSize)} + U16(topSize) + top + globalSubrs + charStrings +
                    Index({fontDict}) + t.Private + store + t.FDSelect;
  return out;
}

std::unique_ptr<TFontContainer> OneAxisFont(int aGlyphs) {
  auto font = std::make_unique<TFontContainer>();
  vartest::AddAxis(font->VariationAxes(), "wght", 100, 400, 800);
  font->VariationAxes().RebuildIds();
  TVarTuple origin;
  origin.Add(0);
  font->FontMasters().DefaultMaster()->SetTuple(origin);
  for (int i = 0; i < aGlyphs; ++i)
    font->AddGlyph("g" + std::to_string(i));
  return font;
}

std::string Import(TFontContainer& aFont, const std::string& aTable) {
  TMemoryStream s;
  s.WriteBuffer(aTable.data(), int64_t(aTable.size()));
  s.SetPosition(0);
  TCFF2Importer importer(aFont);
  return ErrorOf([&] { importer.LoadFromCFF2Table(s); });
}

TEST(CFF2Importer, TableFaultsEndTheImport) {
  const std::string square = Program({139, 139, 21, 239, 139, 5, 139, 239, 5, 39, 139, 5});
  struct Case {
    std::string Name;
    TTable Table;
    int Glyphs;
    std::string Error;
  };
  std::vector<Case> cases;
  cases.push_back({"header size 4", {{square}, "", "\x8b\x8b\x06", 4}, 1, "Invalid CFF2 header"});
  cases.push_back({"glyph count", {{square}}, 2, "Glyph count mismatch"});
  // The real numbers read 0.001 and 0.002 as the x and y scale, and the unequal pair is refused.
  // The next case has 0.0005 in both, which passes.
  cases.push_back({"matrix scale", {{square}, Program({30, 0x0a, 0, 0x1f, 139, 139, 30, 0x0a, 0, 0x2f, 139, 139, 12, 7})}, 1,
                   "Invalid matrix"});
  cases.push_back({"matrix 1/2000", {{square}, Program({30, 0x0a, 0, 0x05, 0xff, 139, 139, 30, 0x0a, 0, 0x05, 0xff, 139, 139, 12, 7})}, 1,
                   "no error"});
  cases.push_back({"private operands", {{square}, "", std::string(514, '\x8b') + "\x06"}, 1,
                   "Stack index out of bounds (513)"});
  // Format 0, then one byte per glyph: glyph 0 asks for font DICT 1, while Build writes an FDArray
  // with DICT 0 alone.
  cases.push_back({"FDSelect beyond the FDArray", {{square}, "", "\x8b\x8b\x06", 5, std::string("\0\1", 2)}, 1,
                   "Invalid FDSelect entry 1"});
  // Subroutine numbers are stored less a bias of 107 for small INDEXes, so the operand -107 calls
  // subroutine 0, which does not exist here.
  cases.push_back({"global subroutine outside the INDEX", {{Program({139 - 107, 29})}}, 1, "Argument out of range"});
  cases.push_back({"subroutine calling itself", {{Program({139 - 107, 29})}, "", "\x8b\x8b\x06", 5, "",
                                                 {Program({139 - 107, 29})}},
                   1, "Subroutine stack limit exceeded 10"});
  cases.push_back({"callsubr without subroutines", {{Program({139, 10})}}, 1, "No subroutine for callsubr"});
  cases.push_back({"real operand for callgsubr", {{Program({255, 0, 1, 0x80, 0, 29})}}, 1,
                   "Stack contains float, expect Integer"});
  for (const Case& c : cases) {
    auto font = OneAxisFont(c.Glyphs);
    EXPECT_EQ(Import(*font, Build(c.Table)), c.Error) << c.Name;
  }
  // An INDEX whose offSize is 0.
  auto font = OneAxisFont(1);
  std::string table = Build({{square}});
  // Skips the header of 5, the top DICT of 19, the empty global subroutine INDEX of 4 and the
  // charstring count of 4, and lands on the charstring INDEX's offset size at byte 32.
  table[5 + 19 + 4 + 4] = 0;
  EXPECT_EQ(Import(*font, table), "Invalid INDEX OffsetSize");
}

// Global subroutines 0..9, each calling the next 16 times; the last draws
// a line. Called from a charstring, 16^10 calls unless the work is bounded.
std::vector<std::string> NestedSubroutines() {
  std::vector<std::string> subrs;
  for (int level = 0; level < 10; ++level) {
    // The call operand encodes level + 1 less the bias of 107. Ten levels stay inside the depth
    // limit, so the operator budget is what stops the decoding.
    std::string body;
    for (int call = 0; call < 16 && level < 9; ++call)
      body += Program({139 + level + 1 - 107, 29});
    subrs.push_back(level < 9 ? body : Program({139, 139, 5}));
  }
  return subrs;
}

// One axis; aRegions regions (as many as the bytes say) from 0 to peaks that
// are all different, referenced by one data subtable of no rows: with the
// origin, aRegions + 1 tuples.
std::string ManyRegionsStore(uint32_t aRegions) {
  std::string regions = U16(1) + U16(aRegions);
  for (uint32_t r = 0; r < aRegions; ++r) {
    const uint32_t peak = 1 + r % 0x4000;
    regions += U16(0) + U16(peak) + U16(peak);
  }
  const std::string data = U16(0) + U16(0) + U16(0);
  const uint32_t regionOffset = 2 + 4 + 2 + 4;
  const std::string store =
      U16(1) + U32(regionOffset) + U16(1) + U32(regionOffset + uint32_t(regions.size())) + regions + data;
  // 65535 regions take over 393,000 bytes, more than the two-byte length can say, so its low 16
  // bits are written.
  return U16(uint16_t(store.size() & 0xffff)) + store;
}

// The peak resident size since aReset was called, in KiB.
long PeakResidentKiB(bool aReset) {
  if (aReset) {
    // Writing 5 to clear_refs makes the kernel reset the peak to the current resident size. The
    // temporary stream is flushed and closed at the end of the statement.
    std::ofstream("/proc/self/clear_refs") << "5";
    return 0;
  }
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

TEST(CFF2Importer, HostileWorkIsRefusedWithItsText) {
  const std::string square = Program({139, 139, 21, 239, 139, 5, 139, 239, 5, 39, 139, 5});
  struct Case {
    std::string Name;
    TTable Table;
    std::string Error;
    int32_t Masters;  // after the import
  };
  std::vector<Case> cases;
  {
    TTable t{{square, Program({139 - 107, 29})}};
    t.GlobalSubrs = NestedSubroutines();
    // Four masters: the default and one for each region of VariationStore. They are there already
    // when the charstring fails.
    cases.push_back({"subroutines calling each other 16 times per level", t,
                     "Charstring too complex: more than 65536 operators", 4});
  }
  {
    // 48 operands of rlineto: 24 points per operator, in a body called 16^4 times.
    std::vector<std::string> subrs = NestedSubroutines();
    // Replacing level 4 cuts the nesting short. At 24 points a call the point budget of 65536 is
    // passed at the 2731st call, long before the operators reach theirs.
    subrs[4] = std::string(48, char(140)) + "\x05";
    TTable t{{square, Program({139 - 107, 29})}};
    t.GlobalSubrs = subrs;
    cases.push_back({"subroutines drawing lines 16^4 times", t, "Charstring too complex: more than 65536 points", 4});
  }
  {
    TTable t{{square}};
    t.Store = ManyRegionsStore(0xFFFF);
    cases.push_back({"a store claiming 65535 regions", t, "Too many variation regions in the CFF2 table: 65535", 1});
  }
  {
    TTable t{{square}};
    // The region count equals the limit, and the default master makes it one more: 65. No master
    // is added before the refusal, so one is left.
    t.Store = ManyRegionsStore(TCFF2Importer::kMaxMasters);
    cases.push_back({"regions making one master too many", t, "Too many masters in the CFF2 table: 65", 1});
  }
  {
    TTable t{{square}};
    t.Store = ManyRegionsStore(TCFF2Importer::kMaxMasters - 1);
    cases.push_back({"regions making as many masters as allowed", t, "no error", TCFF2Importer::kMaxMasters});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto font = OneAxisFont(int(c.Table.CharStrings.size()));
    const std::string table = Build(c.Table);
    PeakResidentKiB(true);
    const long before = ::qv::testing::ResidentKiB(uint32_t(getpid()));
    const auto started = ::qv::testing::ThreadCpuTime();
    EXPECT_EQ(Import(*font, table), c.Error);
    const auto took = ::qv::testing::ThreadCpuTime() - started;
    EXPECT_EQ(font->FontMasters().Count(), c.Masters);
    // A sanitizer changes time and memory use too much for the bounds; the error text and the
    // master count are checked by then.
    if (::qv::testing::kUnderSanitizer)
      continue;
    // A generous bound: the budget ends the work in milliseconds.
    EXPECT_LT(took, std::chrono::seconds(2));
    const long peak = PeakResidentKiB(false);
    if (before > 0 && peak > 0) {
      EXPECT_LT(peak - before, 16 * 1024) << "KiB";
    }
  }
}

TEST(CFF2Importer, ContoursAndBlends) {
  // Glyph 0: moveto and three lines; glyph 1: the same closed by a fourth
  // line; glyph 2: a moveto blended with n = 2 over k = 3 regions, then a line.
  const std::string open = Program({139, 139, 21, 239, 139, 5, 139, 239, 5, 39, 139, 5});
  const std::string closed = open.substr(0, open.size()) + Program({139, 39, 5});
  // Defaults 10 and 20, then three deltas for x (1, 2, 3), three for y (4, 5, 6), the count 2 and
  // blend, which leaves two numbers for rmoveto.
  const std::string blended =
      Program({149, 159, 140, 141, 142, 143, 144, 145, 141, 16, 21, 239, 139, 5});
  auto font = OneAxisFont(3);
  ASSERT_EQ(Import(*font, Build({{open, closed, blended}})), "no error");
  TFontMasters& masters = font->FontMasters();
  struct Expected {
    double Wght;
    double X, Y;
  };
  // At 1 the first region alone applies in full, giving 10 + 1 and 20 + 4; the second has fallen
  // to 0 there. At -1 the third applies: 10 + 3 and 20 + 6. The master at 0.5 is not looked at.
  for (const Expected& e : std::vector<Expected>{{0, 10, 20}, {1, 11, 24}, {-1, 13, 26}}) {
    TFontMaster* master = nullptr;
    for (int32_t m = 0; m < masters.Count(); ++m)
      if (masters.Items(m).GetTuple()[0] == e.Wght)
        master = &masters.Items(m);
    ASSERT_NE(master, nullptr) << e.Wght;
    auto contour = [&](int32_t g) -> const TContour& {
      const TOutlineElements& elements = font->Glyphs(g).Layers().FindByMaster(*master)->Outline().Elements();
      return dynamic_cast<const TOutlinePath&>(elements[0]).Contour();
    };
    EXPECT_EQ(contour(0).Count(), 4);
    EXPECT_EQ(contour(1).Count(), 5);
    EXPECT_EQ(contour(1)[4]->Coordinate.X, contour(1)[0]->Coordinate.X);
    const TContour& b = contour(2);
    ASSERT_EQ(b.Count(), 2);
    EXPECT_EQ(b[0]->Coordinate.X, e.X) << e.Wght;
    EXPECT_EQ(b[0]->Coordinate.Y, e.Y) << e.Wght;
    // The line's operands are not blended, so its end stays 100 to the right of the moved start in
    // each master.
    EXPECT_EQ(b[1]->Coordinate.X, e.X + 100) << e.Wght;
  }
}

TEST(CFF2Importer, FDSelectRanges) {
  TFontDICTSelect select;
  TMemoryStream s;
  // Format 3 with two ranges, glyph 0 on for DICT 0 and glyph 10 on for DICT 1, closed by the
  // sentinel 20. Strings with a zero byte need the explicit length.
  const std::string bytes = std::string("\3", 1) + U16(2) + U16(0) + std::string("\0", 1) + U16(10) + "\1" + U16(20);
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  select.LoadFromStream(s, 30, 2);
  EXPECT_EQ(select.GetFontDICTIndex(5), 0);
  EXPECT_EQ(select.GetFontDICTIndex(15), 1);
  // The sentinel bounds the lookup: glyph 19 is the last one covered, whatever larger number was
  // given to LoadFromStream.
  EXPECT_EQ(ErrorOf([&] { select.GetFontDICTIndex(20); }), "Glyph index 20 out of bounds");
}

} // namespace cff2importer_test
} // namespace
} // namespace qv::fontengine
