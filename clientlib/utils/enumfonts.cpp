#include "clientlib/utils/enumfonts.h"

#include "foundation/hashing/murmur.h"
#include "foundation/utils/serialization.h"
#include "platform/byteorder.h"
#include "platform/fontconfig.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace qv {

namespace {

// Face names compare without regard to case, as the enumeration's name list does.
std::string Folded(const std::string& aText) {
  std::string folded = aText;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// How the enumeration reports a face: TrueType and OpenType faces as
// TRUETYPE_FONTTYPE, Type 1 faces as DEVICE_FONTTYPE, bitmap faces as
// RASTER_FONTTYPE (which no snapshot records).
uint32_t WinTypeOf(const platform::FontFace& aFace) {
  if (!aFace.outline)
    return RASTER_FONTTYPE;
  if (aFace.format == "TrueType" || aFace.format == "CFF")
    return TRUETYPE_FONTTYPE;
  if (aFace.format == "Type 1" || aFace.format == "CID Type 1")
    return DEVICE_FONTTYPE;
  return RASTER_FONTTYPE;
}

uint32_t FontTypeOf(const platform::FontFace& aFace) {
  if (aFace.format == "CFF")
    return efOpenTypePS;
  if (aFace.format == "Type 1" || aFace.format == "CID Type 1")
    return efType1;
  return aFace.otLayout ? efOpenTypeTT : efTrueType;
}

} // namespace

const std::string& TEnumFontsSubItem::FaceName() const { return fParent->FaceName(); }

TEnumFontsItem::TEnumFontsItem(std::string aFaceName, const std::vector<platform::FontFace>& aFaces)
    : fFaceName(std::move(aFaceName)) {
  const std::string key = Folded(fFaceName);
  for (const platform::FontFace& face : aFaces) {
    if (Folded(face.family) != key)
      continue;
    const uint32_t winType = WinTypeOf(face);
    if (winType != DEVICE_FONTTYPE && winType != TRUETYPE_FONTTYPE)
      continue;
    TEnumFontsSubItem* style = GetItem(face.fullName, winType, face.style);
    if (!style) {
      fSubItems.push_back(std::make_unique<TEnumFontsSubItem>(*this, face.fullName, face.style, face.italic,
                                                              face.weight, FontTypeOf(face), winType));
      style = fSubItems.back().get();
    }
    // The same style from several files (or character sets) is one style.
    style->fSymbol = style->fSymbol || face.symbol;
    style->fMono = style->fMono || face.mono;
  }
}

TEnumFontsSubItem* TEnumFontsItem::GetItem(const std::string& aFullName, uint32_t aWinType,
                                           const std::string& aStyleName) const {
  for (const auto& style : fSubItems)
    // A face without a full name is told apart by its style name.
    if (style->fWinType == aWinType && style->fFullName == aFullName &&
        (!aFullName.empty() || style->fStyleName == aStyleName))
      return style.get();
  return nullptr;
}

void TEnumFonts::Clear() {
  fItems.clear();
  fStyleCount = 0;
}

void TEnumFonts::Refresh() { Refresh(platform::ListFonts()); }

void TEnumFonts::Refresh(const std::vector<platform::FontFace>& aFaces) {
  Clear();
  // A fixed enumeration order, so that the same fonts always give the same
  // snapshot (and hash) whatever order the font list comes in.
  std::vector<platform::FontFace> faces = aFaces;
  std::sort(faces.begin(), faces.end(), [](const platform::FontFace& a, const platform::FontFace& b) {
    return std::tie(a.fullName, a.style, a.file, a.index) < std::tie(b.fullName, b.style, b.file, b.index);
  });
  std::map<std::string, std::string> names;  // folded -> the first spelling met
  for (const platform::FontFace& face : faces)
    if (!face.family.empty())
      names.emplace(Folded(face.family), face.family);
  for (const auto& [folded, name] : names) {
    auto item = std::make_unique<TEnumFontsItem>(name, faces);
    if (item->SubItems().empty())
      continue;
    fStyleCount += static_cast<uint32_t>(item->SubItems().size());
    fItems.push_back(std::move(item));
  }
}

uint32_t TEnumFonts::Hash() const {
  uint32_t hash = 0;
  for (const auto& item : fItems)
    for (const auto& style : item->SubItems()) {
      hash = TMurmurHash2::HashString(style->FullName(), hash);
      hash = TMurmurHash2::HashString(style->StyleName(), hash);
    }
  return hash;
}

std::string SerializeEnumFonts(const TEnumFonts& aEnum, uint32_t aUpdateId) {
  std::string dump(4, '\0');
  platform::PutLE32(reinterpret_cast<uint8_t*>(dump.data()), aUpdateId);
  TBinarySerializer writer;
  writer.WriteShortInt(9);
  writer.WriteCardinal(aEnum.StyleCount() + 1);
  for (const char* column : {"fullname", "facename", "style", "italic", "symbol", "mono", "weight", "type", "wintype"})
    writer.WriteString(std::string_view(column));
  // The first row names the user the snapshot belongs to.
  writer.WriteString(std::string_view("UserSID"));
  writer.WriteString(std::string_view(aEnum.UserSid()));
  writer.WriteString(std::string_view());
  writer.WriteBoolean(true);
  writer.WriteBoolean(true);
  writer.WriteBoolean(true);
  writer.WriteInteger(0);
  writer.WriteCardinal(0);
  writer.WriteCardinal(0);
  for (const auto& item : aEnum.Items())
    for (const auto& style : item->SubItems()) {
      writer.WriteString(std::string_view(style->FullName()));
      writer.WriteString(std::string_view(item->FaceName()));
      writer.WriteString(std::string_view(style->StyleName()));
      writer.WriteBoolean(style->Italic());
      writer.WriteBoolean(style->Symbol());
      writer.WriteBoolean(style->Mono());
      writer.WriteInteger(style->Weight());
      writer.WriteCardinal(style->FontType());
      writer.WriteCardinal(style->WinType());
    }
  dump += writer.AsRawByteString();
  return dump;
}

} // namespace qv
