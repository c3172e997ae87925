#pragma once
// TEnumFonts: a snapshot of the fonts the programs of this session see,
// every face name with every style of that face, as the session's font
// enumeration lists them (fontconfig's font list for the session's
// configuration). The loaded fonts monitor keeps one, compares the hash of
// two consecutive snapshots to notice changes nobody announced, and sends
// the snapshot to the service as the LFLS dump.
//
// The snapshot is its own lock and does not lock itself: callers hold it
// (Acquire ... Release) across Refresh, Hash and SerializeEnumFonts, so a
// hash or a dump never sees a half-built snapshot.
#include "foundation/threading/synchronisation.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::platform {
struct FontFace;
}

namespace qv {

QV_DECLARE_EXCEPTION(EEnumFontsException, Exception);

// Outline kinds of a style.
enum : uint32_t {
  efTrueType = 1,        // TrueType without OpenType layout
  efOpenTypeTT = 2,      // OpenType with TrueType outlines
  efOpenTypePS = 3,      // OpenType with PostScript (CFF) outlines
  efType1 = 5,           // PostScript Type 1
};
// Enumeration types: how the enumeration reports a style.
enum : uint32_t {
  RASTER_FONTTYPE = 1,
  DEVICE_FONTTYPE = 2,
  TRUETYPE_FONTTYPE = 4,
};
inline constexpr uint8_t DEFAULT_CHARSET = 1;

class TEnumFontsItem;

// One style of a face.
class TEnumFontsSubItem {
public:
  TEnumFontsSubItem(TEnumFontsItem& aParent, std::string aFullName, std::string aStyleName, bool aItalic,
                    int32_t aWeight, uint32_t aFontType, uint32_t aWinType)
      : fParent(&aParent), fFullName(std::move(aFullName)), fStyleName(std::move(aStyleName)), fItalic(aItalic),
        fWeight(aWeight), fFontType(aFontType), fWinType(aWinType) {}

  const std::string& FaceName() const;
  const std::string& FullName() const { return fFullName; }
  const std::string& StyleName() const { return fStyleName; }
  bool Regular() const { return fRegular; }
  bool Italic() const { return fItalic; }
  bool Mono() const { return fMono; }
  bool Symbol() const { return fSymbol; }
  int32_t Weight() const { return fWeight; }
  uint32_t FontType() const { return fFontType; }
  uint32_t WinType() const { return fWinType; }

private:
  friend class TEnumFontsItem;
  TEnumFontsItem* fParent;
  std::string fFullName;
  std::string fStyleName;
  bool fRegular = false;  // never set
  bool fItalic = false;
  bool fMono = false;
  bool fSymbol = false;
  int32_t fWeight = 0;
  uint32_t fFontType = 0;
  uint32_t fWinType = 0;
};

// One face name with its styles, in enumeration order.
class TEnumFontsItem {
public:
  // Takes the styles of the face from one enumeration of the session's faces.
  TEnumFontsItem(std::string aFaceName, const std::vector<platform::FontFace>& aFaces);

  const std::string& FaceName() const { return fFaceName; }
  const std::vector<std::unique_ptr<TEnumFontsSubItem>>& SubItems() const { return fSubItems; }
  // The style with exactly that full name and enumeration type, or none.
  TEnumFontsSubItem* GetItem(const std::string& aFullName, uint32_t aWinType, const std::string& aStyleName) const;

private:
  std::string fFaceName;
  std::vector<std::unique_ptr<TEnumFontsSubItem>> fSubItems;
};

class TEnumFonts : public TObjectEx, public TCriticalSection {
  QV_OBJECT(TEnumFonts, EEnumFontsException)

public:
  TEnumFonts() = default;
  ~TEnumFonts() override { Clear(); }

  void Clear();
  // Rebuilds the snapshot from the session's fonts as they are now.
  void Refresh();
  // The same from a given list of faces (Refresh's own step, for tests).
  void Refresh(const std::vector<platform::FontFace>& aFaces);

  const std::vector<std::unique_ptr<TEnumFontsItem>>& Items() const { return fItems; }
  std::size_t FontCount() const { return fItems.size(); }
  uint32_t StyleCount() const { return fStyleCount; }
  uint8_t lfCharSet() const { return flfCharSet; }
  void SetlfCharSet(uint8_t aValue) { flfCharSet = aValue; }
  const std::string& UserSid() const { return fUserSid; }
  void SetUserSid(std::string aValue) { fUserSid = std::move(aValue); }

  // MurmurHash2A over every style's full name and style name in snapshot
  // order: names decide it, weights and flags do not. 0 when empty.
  uint32_t Hash() const;

private:
  std::vector<std::unique_ptr<TEnumFontsItem>> fItems;
  uint32_t fStyleCount = 0;
  uint8_t flfCharSet = DEFAULT_CHARSET;
  std::string fUserSid;
};

// The LFLS dump: the update id (4 bytes, plain), then the snapshot as a
// tagged result table of nine columns, the user's row first.
std::string SerializeEnumFonts(const TEnumFonts& aEnum, uint32_t aUpdateId);

} // namespace qv
