#pragma once
// The font list's view of the desktop's private font cache: state and load
// requests go to the cache, and every font the cache reports ready makes
// the list draw the previews that waited for it.
#include "desktop/fontlist/fonttreeview.h"

namespace qv::desktop {

class TGlyphwardenFontCache;

class TFontListCacheAdapter final : public IFontListFontCache {
public:
  // Both borrowed; the adapter is attached to the list until it goes.
  TFontListCacheAdapter(TGlyphwardenFontCache& aCache, TVirtualFontTreeView& aList);
  ~TFontListCacheAdapter() override;
  TFontListCacheAdapter(const TFontListCacheAdapter&) = delete;
  TFontListCacheAdapter& operator=(const TFontListCacheAdapter&) = delete;

  TFontCacheQueryInfo QueryCache(std::uint32_t aCollectionId) override;
  void Cache(std::uint32_t aCollectionId, std::u16string_view aFullFontName, TFontType aFontType) override;

private:
  // The cache reports on the GUI thread.
  void Ready();

  TGlyphwardenFontCache& fCache;
  TVirtualFontTreeView& fList;
};

} // namespace qv::desktop
