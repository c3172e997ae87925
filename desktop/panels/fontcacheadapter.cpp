/*
 * Forwards the font list's state queries and load requests to the cache, and passes the cache's
 * ready notice back to the list, from construction until destruction.
 */
#include "desktop/panels/fontcacheadapter.h"

#include "desktop/client/glyphwarden/fontcache.h"

namespace qv::desktop {

TFontListCacheAdapter::TFontListCacheAdapter(TGlyphwardenFontCache& aCache, TVirtualFontTreeView& aList)
    : fCache(aCache), fList(aList) {
  fCache.RegisterNotifier(TFontCacheReadyEvent::Of<&TFontListCacheAdapter::Ready>(this));
  fList.SetFontCache(this);
}

TFontListCacheAdapter::~TFontListCacheAdapter() {
  // Names the same method and object as the registration, which is how the entry to remove is
  // identified.
  fCache.UnRegisterNotifier(TFontCacheReadyEvent::Of<&TFontListCacheAdapter::Ready>(this));
  fList.SetFontCache(nullptr);
}

TFontCacheQueryInfo TFontListCacheAdapter::QueryCache(std::uint32_t aCollectionId) {
  return fCache.QueryCache(aCollectionId);
}

void TFontListCacheAdapter::Cache(std::uint32_t aCollectionId, std::u16string_view aFullFontName,
                                  TFontType aFontType) {
  fCache.Cache(aCollectionId, aFullFontName, aFontType);
}

void TFontListCacheAdapter::Ready() { fList.FontCacheReady(); }

} // namespace qv::desktop
