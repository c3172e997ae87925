/*
 * Gives the integer, float and double lists their stream formats, tolerant comparisons and text
 * forms, and maps font table tags to small numbers. Loading follows one pattern: get a count, pass
 * it with the item size in bytes to CheckStreamItems, then add the items one by one. Some formats
 * store their count, while others hold bare values and rely on the caller to know it. The offset
 * list works in two phases: offsets are collected first, then Finalize chooses 16-bit or 32-bit
 * storage, and GetSize and SaveToFontStream follow that choice.
 */
#include "fontengine/base/lists.h"

#include "fontengine/base/streams.h"
#include "foundation/rtl/sysutils.h"

#include <cmath>

namespace qv::fontengine {

namespace {

// Orders by count first and then by the first differing value, so a shorter list sorts before a
// longer one whatever it contains.
template <class A, class B>
int32_t CompareCoordinateLists(const A& a, const B& b) {
  if (a.Count() != b.Count())
    return a.Count() - b.Count();
  for (int32_t i = 0; i < a.Count(); ++i) {
    // Scaling before rounding makes tiny differences count as equal: 0.500001 against 0.5 gives
    // 0.1, which rounds to 0, while 0.5001 gives 10 and decides the order.
    const int64_t d = RoundToInt((double(a[i]) - double(b[i])) * 100000);
    if (d != 0)
      return d < 0 ? -1 : 1;
  }
  return 0;
}

} // namespace

// --- TIntegerList ---------------------------------------------------------------

void TIntegerList::LoadFromStream(TStream& aStream) {
  Clear();
  const int32_t n = ReadInt32(aStream);
  CheckStreamItems(aStream, n, 4);
  for (int32_t i = 0; i < n; ++i)
    Add(ReadInt32(aStream));
}

void TIntegerList::SaveToStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (int32_t v : fItems)
    WriteInt32(aStream, v);
}

// Same layout as LoadFromStream, a count followed by the values, but read as big-endian 32-bit
// words.
void TIntegerList::LoadFromStreamRC13(TStream& aStream) {
  Clear();
  const uint32_t n = ReadUInt32BE(aStream);
  CheckStreamItems(aStream, n, 4);
  for (uint32_t i = 0; i < n; ++i)
    Add(static_cast<int32_t>(ReadUInt32BE(aStream)));
}

bool TIntegerList::Matches(const TIntegerList& aOther) const { return fItems == aOther.fItems; }

void TIntegerList::AddUnique(int32_t v) {
  if (IndexOf(v) < 0)
    Add(v);
}

// An empty list counts as all zero.
bool TIntegerList::AllZero() const {
  for (int32_t v : fItems)
    if (v != 0)
      return false;
  return true;
}

void TIntegerList::Assign(const TIntegerList& aOther) {
  Clear();
  for (int32_t v : aOther.fItems)
    Add(v);
}

// A part that cannot be used becomes 0 instead of being skipped, so the others keep their
// positions: "1,x,3" gives 1, 0, 3.
void TIntegerList::FromCommaSeparated(std::string_view aText) {
  Clear();
  if (aText.empty())
    return;
  for (const std::string& part : SplitDelimitedText(aText, ',')) {
    int64_t v = 0;
    const std::string_view t = Trim(part);
    // Decimal only: a part such as "$10" is no decimal number.
    const bool decimal = !t.empty() && t.find_first_of("$xX") == std::string_view::npos;
    // Parsing in 64 bits lets a number too large for int32_t be noticed and replaced by 0 rather
    // than wrapped or clamped.
    if (!decimal || !TryStrToInt64(t, v) || v < INT32_MIN || v > INT32_MAX)
      v = 0;
    Add(static_cast<int32_t>(v));
  }
}

std::string TIntegerList::ToCommaSeparated() const {
  std::string out;
  for (size_t i = 0; i < fItems.size(); ++i)
    out += (i ? "," : "") + std::to_string(fItems[i]);
  return out;
}

std::string TIntegerList::ToLogString() const {
  std::string out;
  for (int32_t v : fItems)
    out += std::to_string(v) + " | ";
  return out;
}

// --- TSingleList / TVarCoordinates ------------------------------------------------

int32_t TSingleList::AddUnique(double aValue) {
  // The value is narrowed before the search because the items are floats: 0.1 as a double differs
  // from the stored 0.1f and would not be found.
  const float f = static_cast<float>(aValue);
  const int32_t i = IndexOf(f);
  return i >= 0 ? i : Add(f);
}

void TSingleList::Assign(const TSingleList& aOther) {
  Clear();
  for (float v : aOther.fItems)
    Add(v);
}

// The value is copied before Delete removes its item. The list must not be empty.
float TSingleList::Pop() {
  const float v = Last();
  Delete(Count() - 1);
  return v;
}

// Values are compared with a tolerance, unlike TIntegerList::Matches, which needs exact equality.
bool TVarCoordinates::Equals(const TVarCoordinates& aOther) const {
  if (Count() != aOther.Count())
    return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (!SameValueCoarse(fItems[i], aOther.fItems[i]))
      return false;
  return true;
}

bool TVarCoordinates::Less(const TVarCoordinates& aOther) const {
  if (Count() != aOther.Count())
    return true;
  for (int32_t i = 0; i < Count(); ++i)
    if (LessValue(fItems[i], aOther.fItems[i]))
      return true;
  return false;
}

bool TVarCoordinates::More(const TVarCoordinates& aOther) const {
  if (Count() != aOther.Count())
    return true;
  for (int32_t i = 0; i < Count(); ++i)
    if (GreaterValue(fItems[i], aOther.fItems[i]))
      return true;
  return false;
}

void TVarCoordinates::LoadFromStreamRC14(TStream& aStream) {
  Clear();
  const int32_t n = ReadInt32(aStream);
  CheckStreamItems(aStream, n, 4);
  for (int32_t i = 0; i < n; ++i)
    Add(ReadSingle(aStream));
}

void TVarCoordinates::SaveToStreamRC14(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (float v : fItems)
    WriteSingle(aStream, v);
}

// Writes the values without a count, so a reader must know the number of axes from elsewhere.
void TVarCoordinates::SaveToFontStream(TStream& aStream) const {
  for (float v : fItems)
    WriteFixedDoubleBE(aStream, v);
}

int32_t CompareVarCoordinates(const TVarCoordinates& a, const TVarCoordinates& b) {
  return CompareCoordinateLists(a, b);
}

// --- TVarTuple ------------------------------------------------------------------------

void TVarTuple::Assign(const TVarTuple& aOther) {
  Clear();
  for (double v : aOther.fItems)
    Add(v);
}

// Euclidean distance over this tuple's own count, so aOther needs at least as many values.
double TVarTuple::Distance(const TVarTuple& aOther) const {
  double sum = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    const double d = fItems[i] - aOther[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

// The default position is zero on each axis, so this is the plain length of the vector: (0.6, 0.8)
// gives 1.
double TVarTuple::DistanceToDefault() const {
  double sum = 0;
  for (double v : fItems)
    sum += v * v;
  return std::sqrt(sum);
}

bool TVarTuple::Equals(const TVarTuple& aOther) const {
  if (Count() != aOther.Count())
    return false;
  // The tolerance lies just below 1/16384 (about 6.1035e-5), the step of the F2Dot14 format, so
  // values one step apart still differ. Written as a negated "less than", the test also makes NaN
  // unequal.
  for (int32_t i = 0; i < Count(); ++i)
    if (!(std::fabs(fItems[i] - aOther.fItems[i]) < 6.097412109375e-5))
      return false;
  return true;
}

// An empty tuple counts as default, since no value differs from zero.
bool TVarTuple::IsDefault() const {
  for (double v : fItems)
    if (!SameValueCoarse(v, 0))
      return false;
  return true;
}

// At most one axis may differ from zero, so the default position counts as on an axis too: (0,
// 0.5) passes, (0.5, 0.5) does not.
bool TVarTuple::OnAxis() const {
  int nonZero = 0;
  for (double v : fItems)
    nonZero += !SameValueCoarse(v, 0);
  return nonZero < 2;
}

std::string TVarTuple::ToLogString() const {
  std::string out;
  for (double v : fItems)
    out += FormatFloat("0.##########", v, InvariantFormatSettings()) + " | ";
  return out;
}

// The stream holds no count here, so aAxisCount must match what was written. Each value is a
// two-byte F2Dot14, which has steps of 1/16384.
void TVarTuple::LoadFromStream(TStream& aStream, int32_t aAxisCount) {
  Clear();
  CheckStreamItems(aStream, aAxisCount, 2);
  for (int32_t i = 0; i < aAxisCount; ++i)
    Add(ReadF2Dot14BE(aStream));
}

void TVarTuple::SaveToStream(TStream& aStream) const {
  for (double v : fItems)
    WriteF2Dot14BE(aStream, v);
}

void TVarTuple::LoadFromStreamEx2(TStream& aStream) {
  Clear();
  const int32_t n = ReadInt32(aStream);
  CheckStreamItems(aStream, n, 8);
  for (int32_t i = 0; i < n; ++i)
    Add(ReadDouble(aStream));
}

// Stores a count and full doubles, so values come back without the rounding of the F2Dot14 form in
// SaveToStream.
void TVarTuple::SaveToStreamEx2(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (double v : fItems)
    WriteDouble(aStream, v);
}

void TVarTuple::LoadFromStreamExOld(TStream& aStream) {
  const int32_t n = ReadInt32(aStream);
  CheckStreamItems(aStream, n, 2);
  for (int32_t i = 0; i < n; ++i)
    Add(ReadF2Dot14BE(aStream));
}

int32_t CompareVarTuples(const TVarTuple& a, const TVarTuple& b) { return CompareCoordinateLists(a, b); }

// --- TOffsets ---------------------------------------------------------------------------

void TOffsets::Finalize() {
  fFormat = ofuint16;
  fOffsets16.Clear();
  if (Empty())
    return;
  // The 16-bit format stores half the offset, so it reaches at most 0xFFFF * 2 = 0x1FFFE. A last
  // offset from 0x20000 up cannot fit even before padding.
  if (Last() >= 0x20000) {
    fFormat = ofuint32;
    return;
  }
  int64_t padding = 0;
  for (int32_t offset : fItems) {
    // Halving needs even offsets, so each is moved by the padding so far and rounded up: 0, 5, 10
    // become 0, 6, 12. The total shift is carried on, which keeps each item's space at least as
    // long as before.
    const int64_t b = (offset + padding + 1) & ~int64_t{1};
    fOffsets16.Add(static_cast<int32_t>(b));
    padding = b - offset;
  }
  // Padding can push the end past the limit although the raw offsets fit, so the check is repeated
  // on the padded values.
  if (fOffsets16.Last() > 0x1FFFF) {
    fFormat = ofuint32;
    fOffsets16.Clear();
  }
}

int32_t TOffsets::GetSize() const { return Count() * (fFormat == ofuint32 ? 4 : 2); }

void TOffsets::LoadFromFontStream(TStream& aStream, int32_t aCount, int32_t aFormat) {
  if (aFormat != 0 && aFormat != 1)
    return;
  // One offset more than the number of items is stored, because the last one marks the end of the
  // final item. The sum is made in 64 bits so that it cannot overflow.
  const int64_t n = int64_t{aCount} + 1;
  CheckStreamItems(aStream, n, aFormat == 0 ? 2 : 4);
  for (int64_t i = 0; i < n; ++i)
    Add(aFormat == 0 ? ReadUInt16BE(aStream) * 2 : static_cast<int32_t>(ReadUInt32BE(aStream)));
}

void TOffsets::SaveToFontStream(TStream& aStream) const {
  if (fFormat == ofuint16) {
    // The padded copy is written, not fItems, since halving an odd offset would lose its last bit.
    for (int32_t v : fOffsets16.Values())
      WriteUInt16BE(aStream, static_cast<uint32_t>(v / 2));
  } else {
    for (int32_t v : fItems)
      WriteUInt32BE(aStream, static_cast<uint32_t>(v));
  }
}

// --- Known tables -------------------------------------------------------------------------

uint8_t GetTagTableValue(std::string_view aTag) {
  static const struct {
    const char* tag;
    uint8_t kind;
  } kTables[] = {
      {"cmap", 1},  {"head", 6},  {"hhea", 7},  {"hmtx", 8},  {"maxp", 11}, {"name", 13}, {"OS/2", 19},
      {"post", 14}, {"cvt ", 2},  {"fpgm", 3},  {"glyf", 5},  {"loca", 10}, {"prep", 15}, {"CFF ", 20},
      {"CFF2", 21}, {"VORG", 39}, {"MMSD", 17}, {"MMFX", 18}, {"BASE", 23}, {"GDEF", 24}, {"GPOS", 25},
      {"GSUB", 26}, {"JSTF", 27}, {"MATH", 28}, {"EBDT", 29}, {"EBLC", 30}, {"EBSC", 31}, {"DSIG", 32},
      {"gasp", 4},  {"hdmx", 33}, {"kern", 9},  {"LTSH", 34}, {"PCLT", 35}, {"VDMX", 36}, {"vhea", 37},
      {"vmtx", 38}, {"acnt", 40}, {"ankr", 97}, {"bdat", 42}, {"bhed", 43}, {"bloc", 44}, {"bsln", 45},
      {"fdsc", 47}, {"fmtx", 49}, {"fond", 98}, {"gcid", 99}, {"hsty", 56}, {"just", 57}, {"kerx", 58},
      {"lcar", 59}, {"ltag", 60}, {"opbd", 63}, {"prop", 64}, {"feat", 48}, {"mort", 61}, {"morx", 62},
      {"sbix", 96}, {"trak", 65}, {"xref", 100}, {"Zapf", 66}, {"PfEd", 67}, {"TeX ", 68}, {"BDF ", 69},
      {"FFTM", 70}, {"COLR", 71}, {"CPAL", 72}, {"CBDT", 73}, {"CBLC", 74}, {"SVG ", 95}, {"Silf", 88},
      {"Sile", 89}, {"Sill", 90}, {"Silt", 91}, {"Gloc", 92}, {"Glat", 93}, {"Feat", 94}, {"TSI0", 75},
      {"TSI1", 76}, {"TSI2", 77}, {"TSI3", 78}, {"TSI4", 79}, {"TSI5", 80}, {"TSIB", 81}, {"TSID", 82},
      {"TSIJ", 83}, {"TSIP", 84}, {"TSIS", 85}, {"TSIV", 86}, {"TSI\xA9", 87}, {"meta", 12}, {"avar", 41},
      {"cvar", 46}, {"fvar", 22}, {"gvar", 50}, {"HVAR", 51}, {"MVAR", 52}, {"STAT", 53}, {"VVAR", 54},
      {"MERG", 55}, {"clas", 101},
  };
  // Stops the build when a row is lost or added by accident; change the number together with the
  // table.
  static_assert(std::size(kTables) == 100);
  uint8_t kind = 0;
  for (const auto& t : kTables)
    if (aTag == t.tag)
      kind = t.kind;
  return kind;
}

} // namespace qv::fontengine
