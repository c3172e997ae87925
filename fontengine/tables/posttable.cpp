/*
 * Reads and writes the 'post' table and keeps its glyph names as one list in glyph order. Loading
 * takes the fixed header fields first, and the version found there decides whether the names come
 * from the standard Macintosh list, from the table's own strings, or not at all. Saving goes the
 * other way: the presence of names decides the version. Names set or added here are shortened to
 * what a one-byte length can describe, and the import methods hand the italic angle and underline
 * values to the font-wide metrics.
 */
#include "fontengine/tables/posttable.h"

#include "fontengine/base/encodingtables.h"
#include "fontengine/base/streams.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/tables/fonttables.h"

#include <algorithm>
#include <unordered_map>

namespace qv::fontengine {

namespace {

constexpr size_t kMaxNameLength = 255;
constexpr int32_t kStandardNames = 258;
// Custom names are numbered from 258, so 258 + 65278 - 1 = 65535 is the last index that 16 bits
// can hold.
constexpr int32_t kMaxCustomNames = 65278;

// Counts bytes, not characters, so a multi-byte character may be split at the limit.
std::string Cut(std::string_view aName) { return std::string(aName.substr(0, kMaxNameLength)); }

} // namespace

TTablePost::TTablePost(std::string_view aTableTag) : TFontTable(aTableTag) {
  CheckTableTag("TTablePost", "post", aTableTag);
}

void TTablePost::LoadFromStream(TStream& s) {
  fNames.clear();
  s.SetPosition(0);
  fVersion = TFixedRec::FromPattern(ReadFixedBE(s));
  fItalicAngle = TFixedRec::FromPattern(ReadFixedBE(s));
  fUnderlinePosition = ReadInt16BE(s);
  fUnderlineThickness = ReadInt16BE(s);
  fIsFixedPitch = ReadUInt32BE(s);
  // The four memory limits are read past and zeroed, so saving a loaded table writes 0 for them.
  ReadUInt32BE(s), ReadUInt32BE(s), ReadUInt32BE(s), ReadUInt32BE(s);
  fMinMemType42 = fMaxMemType42 = fMinMemType1 = fMaxMemType1 = 0;
  const int major = fVersion.Major, fraction = fVersion.Minor;
  if (major == 2 && fraction == 0x5000) {
    TWarningCollector::AddFmt("Unsupported Post Space Saving Table FormatType %d.%d", {major, fraction});
    // The fraction comes first in the braces, so this is 2.0. The names stay empty, and a later
    // save therefore writes 3.0.
    fVersion = {0, 2};
  } else if (fraction == 0 && major == 1) {
    ConvertToFormat2();
  } else if (fraction == 0 && major == 2) {
    ReadFormat2Names(s);
  } else if (fraction == 0 && major == 3) {
  } else if (fraction == 0 && major == 4) {
    TWarningCollector::AddFmt("[Apple for use with QuickDraw GX] Unsupported Post FormatType %d.%d", {major, fraction});
    fVersion = {0, 2};
  } else {
    TWarningCollector::AddFmt("Unknown Post FormatType %d.%d", {major, fraction});
    fVersion = {0, 2};
  }
}

void TTablePost::ReadFormat2Names(TStream& s) {
  // The names are read from a copy of the table in memory: past its end
  // every byte is 0, as the stream reads give.
  std::vector<uint8_t> bytes(size_t(std::max<int64_t>(s.Size(), 0)));
  s.SetPosition(0);
  if (!bytes.empty())
    s.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  auto byteAt = [&](size_t aPosition) -> uint32_t { return aPosition < bytes.size() ? bytes[aPosition] : 0; };
  // Each glyph needs its two-byte index in the table.
  const int64_t stated = byteAt(32) << 8 | byteAt(33);
  // A stated count larger than the table can hold is reduced: with 40 bytes and a stated 10, (40 -
  // 34) / 2 leaves 3 glyphs.
  const int64_t count = std::min<int64_t>(stated, std::max<int64_t>(0, int64_t(bytes.size()) - 34) / 2);
  const auto& standard = StandardMacGlyphs();
  std::vector<std::string> custom;
  size_t stringsAt = size_t(34 + 2 * count);
  fNames.reserve(size_t(count));
  for (int64_t i = 0; i < count; ++i) {
    const int32_t index = int32_t(byteAt(size_t(34 + 2 * i)) << 8 | byteAt(size_t(35 + 2 * i)));
    if (index < kStandardNames) {
      fNames.emplace_back(standard[size_t(index)].Name);
      continue;
    }
    // The strings have no offset table, so they are parsed in order and only as far as needed:
    // index 260 gives k = 2 and requires strings 0 to 2.
    const size_t k = size_t(index - kStandardNames);
    // A length byte and that many characters; a string cut by the table's
    // end keeps what is there.
    while (custom.size() <= k) {
      // Once the bytes run out, empty names fill the list up to k, so the lookup below stays in
      // range.
      if (stringsAt >= bytes.size()) {
        custom.emplace_back();
        continue;
      }
      const size_t length = std::min<size_t>(bytes[stringsAt], bytes.size() - stringsAt - 1);
      custom.push_back(Cut(std::string_view(reinterpret_cast<const char*>(bytes.data()) + stringsAt + 1, length)));
      stringsAt += 1 + length;
    }
    fNames.push_back(custom[k]);
  }
}

void TTablePost::SaveToStream(TStream& s) {
  // The loaded version plays no part here, and saving changes the member itself.
  fVersion = fNames.empty() ? TFixedRec{0, 3} : TFixedRec{0, 2};
  WriteFixedBE(s, fVersion.Pattern());
  WriteFixedBE(s, fItalicAngle.Pattern());
  WriteInt16BE(s, fUnderlinePosition);
  WriteInt16BE(s, fUnderlineThickness);
  for (uint32_t v : {fIsFixedPitch, fMinMemType42, fMaxMemType42, fMinMemType1, fMaxMemType1})
    WriteUInt32BE(s, v);
  if (fNames.empty())
    return;
  // Built once, on the first save that has names; emplace keeps the lowest index if a name occurs
  // twice.
  static const std::unordered_map<std::string, int32_t> kStandardIndex = [] {
    std::unordered_map<std::string, int32_t> m;
    const auto& standard = StandardMacGlyphs();
    for (int32_t i = 0; i < kStandardNames; ++i)
      m.emplace(standard[size_t(i)].Name, i);
    return m;
  }();
  WriteUInt16BE(s, uint32_t(fNames.size()));
  std::vector<const std::string*> custom;
  for (const auto& name : fNames) {
    auto it = kStandardIndex.find(name);
    if (it != kStandardIndex.end()) {
      WriteUInt16BE(s, uint32_t(it->second));
    } else if (custom.size() < kMaxCustomNames) {
      // Holds pointers into fNames, which must not change until the strings are written below.
      // Repeated custom names each get their own index and string.
      custom.push_back(&name);
      WriteUInt16BE(s, uint32_t(kStandardNames + custom.size() - 1));
    } else {
      // With the custom indices used up, the glyph falls back to standard name 0.
      WriteUInt16BE(s, 0);
    }
  }
  for (const auto* name : custom) {
    // The order must match the indices handed out above, since a reader finds a string only by
    // counting.
    WriteByte(s, uint8_t(name->size()));
    s.WriteBuffer(name->data(), int64_t(name->size()));
  }
}

std::string TTablePost::GetPostScriptName(int32_t aIndex) const {
  return aIndex >= 0 && aIndex < NumberOfEntries() ? fNames[size_t(aIndex)] : std::string();
}

// Replaces an existing entry only and raises outside the list, whereas GetPostScriptName returns
// an empty string there.
void TTablePost::SetPostScriptName(int32_t aIndex, std::string_view aValue) {
  if (aIndex < 0 || aIndex >= NumberOfEntries())
    RaiseFontExceptionFmt("SetPostScriptName Index %d, Value %s, while count is %d",
                          {aIndex, std::string(aValue), NumberOfEntries()});
  fNames[size_t(aIndex)] = Cut(aValue);
}

void TTablePost::AddPostScriptName(std::string_view aValue) { fNames.push_back(Cut(aValue)); }

// Needs fVersion to be exactly 1.0, so the loader sets it first. The whole standard list becomes
// the names, whatever the font's glyph count.
void TTablePost::ConvertToFormat2() {
  if (!(fVersion.Major == 1 && fVersion.Minor == 0))
    RaiseFontExceptionFmt("Can't change Post FormatType %d.%d to Format 2", {fVersion.Major, fVersion.Minor});
  fNames.clear();
  for (const auto& g : StandardMacGlyphs())
    fNames.emplace_back(g.Name);
  fVersion.Major = 2;
}

void TTablePost::GlobalMetricsImport(TMetricsExtended& aMetricsExtended) const {
  aMetricsExtended.SetItalicAngle(FixedRecToDouble(fItalicAngle));
}

void TTablePost::VariationMetricsImport(TVariationMetrics& aMetrics) const {
  aMetrics.SetUnderlineThickness(fUnderlineThickness);
  aMetrics.SetUnderlinePosition(fUnderlinePosition);
}

} // namespace qv::fontengine
