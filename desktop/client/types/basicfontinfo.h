#pragma once
// The small font descriptor the font list hands to the client modules: a
// font it shows, in or outside the catalogue. A negative font id is a font
// the catalogue does not know.
#include "foundation/fontlibrary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
class TStream;
}

namespace qv::desktop {

struct TNodeInfo;

class TBasicFontInfo {
public:
  TBasicFontInfo() = default;
  TBasicFontInfo(std::int32_t aFontId, bool aLoaded, std::int32_t aWeight, bool aIsItalic, TFontType aFontType,
                 std::u16string aFamilyName, std::u16string aFullFontName, std::int32_t aCollectionId);
  // From a font list node: ids and state from its dynamic row, names, type,
  // italic flag and weight from its static row. Made by the font list's
  // library, which knows the node data.
  explicit TBasicFontInfo(const TNodeInfo& aNode);
  TBasicFontInfo(const TBasicFontInfo&) = default;
  TBasicFontInfo& operator=(const TBasicFontInfo&) = default;

  std::int32_t CollectionId() const { return fCollectionId; }
  std::int32_t FontId() const { return fFontId; }
  TFontType FontType() const { return fFontType; }
  const std::u16string& FullFontName() const { return fFullFontName; }
  const std::u16string& FamilyName() const { return fFamilyName; }
  bool IsItalic() const { return fIsItalic; }
  std::int32_t Weight() const { return fWeight; }
  bool Loaded() const { return fLoaded; }

  // Writes the bytes of the font's file, as the system's font mapper finds
  // it by full name, weight and italic flag: only single TrueType and
  // OpenType fonts. False, and nothing written, for any other type, when the
  // mapper's face is not the one named, or when its data cannot be read.
  bool SaveFontToStream(TStream& aStream) const;

  std::int32_t fFontId = 0;
  std::int32_t fCollectionId = 0;
  TFontType fFontType = ftUnknown;
  std::u16string fFullFontName;
  std::u16string fFamilyName;
  bool fIsItalic = false;
  std::int32_t fWeight = 0;
  bool fLoaded = false;
};

// Owns its descriptors.
class TBasicFontList : public std::vector<std::unique_ptr<TBasicFontInfo>> {};

} // namespace qv::desktop
