#pragma once
// The font cache's states, shared by the cache and its users (font list,
// font grabber, selected font).
#include <string>

namespace qv::desktop {

// How slow a font the panels accept (the speed limit of each is kept, no
// grading uses it yet).
enum TFontComplexity : int { tfcAcceptInsane, tfcAcceptMost, tfcAcceptNormal, tfcAcceptFastOnly };

enum TFontCacheItemStatus : int {
  fcisRequested,  // the font file was asked for
  fcisQueued,     // a load job is queued or running
  fcisReady,      // loaded
  fcisError,      // the load failed
};

enum TFontCacheQueryStatus : int {
  cqrNotCached,
  cqrNotCachedPending,
  cqrNotCachedFailure,
  cqrCached,
  cqrCachedButSlow,
  cqrLoadedNotCached,
};

struct TFontCacheQueryInfo {
  TFontCacheQueryStatus Status = cqrNotCached;
  std::u16string FullNameLoad;  // the face name to create fonts with
};

} // namespace qv::desktop
