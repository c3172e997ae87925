#pragma once
// The preview texts of the font list: the texts the preview box of the font
// views panel offers, which may hold the preview column's placeholders
// ("{Font_Name}", "{Font_Chars}"). The list hands only its current text to
// the font list. Kept in the settings under "previews".
#include "desktop/fontlist/glyphwarden/textlists.h"

namespace qv::desktop {

class TPreviewObject : public TTextListItem {
public:
  using TTextListItem::TTextListItem;
};

class TPreviewList : public TTextList<TPreviewObject> {
public:
  static constexpr const char* kSection = "previews";

  void Assign(const TPreviewList& aSource) { AssignBase(aSource); }
  TPreviewObject& GetPreviewObject(int aIndex) const { return Items(aIndex); }

protected:
  void AddDefaults() override;
  void ReadFailed(const Exception& aError) override;
};

} // namespace qv::desktop
