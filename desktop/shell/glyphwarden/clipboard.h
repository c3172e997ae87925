#pragma once
// The desktop program's group clipboard: fonts cut or copied out of one group
// travel to another as a private clip, the selected font ids followed by a
// trailer whose last item names the operation (2: copy; 1: cut, after the
// source group's id and its Recursive and KeepInSync flags), in the tagged
// form of TCardinalList, under the MIME type kGroupClipMimeType.
#include "foundation/lists/cardinallist.h"
#include "foundation/oop/patterns/singleton.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>

namespace qv::desktop {
struct TGroupViewData;
}

namespace qv::glyphwarden {

QV_DECLARE_EXCEPTION(EGroupClipboardException, Exception);

inline constexpr const char* kGroupClipMimeType = "application/x-du4davedurida";

// What a pasted clip asks for.
inline constexpr std::uint8_t kGroupClipCut = 1;
inline constexpr std::uint8_t kGroupClipCopy = 2;

class DOZ4OvidAvura : public TObjectEx {
  QV_OBJECT(DOZ4OvidAvura, EGroupClipboardException)

public:
  // Both replace the clipboard's contents. The caller's list stays as it was.
  void CopyGroupFonts(const TCardinalList& aFontList);
  void CutGroupFonts(const TCardinalList& aFontList, const desktop::TGroupViewData& aCurrent);
  // aSourceGroup always starts cleared. Without a private clip, aFontList and
  // aAction stay as they were. A private clip that cannot be read, holds no
  // items, or is a cut without its full trailer pastes nothing: an empty list
  // and action 0. Otherwise the list is the clip's font ids and aAction its
  // operation (for a cut, aSourceGroup the group they were cut from).
  void PasteGetGroupFonts(TCardinalList& aFontList, std::uint8_t& aAction, desktop::TGroupViewData& aSourceGroup);
  // Whether the clipboard holds a private clip now.
  static bool HasGroupFonts();
};

// The program's instance, made by its unit.
class TGroupClipboardSingleton : public TSingleton<DOZ4OvidAvura> {};

void RegisterGroupClipboardUnit();

} // namespace qv::glyphwarden
