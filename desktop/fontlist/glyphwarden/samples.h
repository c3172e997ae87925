#pragma once
// The sample texts of the sample panel's memo and preview box. A list is
// made for the program it serves, which picks its built-in texts; this
// program makes its lists for atGlyphwarden. Kept in the settings under
// "samples".
#include "desktop/fontlist/glyphwarden/textlists.h"

#include <cstdint>

namespace qv::desktop {

enum TAppTarget : std::uint8_t { atGlyphwarden = 0, atOther = 1 };

class TTextSample : public TTextListItem {
public:
  using TTextListItem::TTextListItem;
};

class TSampleList : public TTextList<TTextSample> {
public:
  static constexpr const char* kSection = "samples";

  explicit TSampleList(TAppTarget aTarget = atGlyphwarden) : fTarget(aTarget) {}

  void Assign(const TSampleList& aSource) { AssignBase(aSource); }
  TTextSample& GetTextSample(int aIndex) const { return Items(aIndex); }
  TAppTarget Target() const { return fTarget; }

protected:
  // A list of another target has no built-in texts.
  void AddDefaults() override;

private:
  TAppTarget fTarget;
};

} // namespace qv::desktop
