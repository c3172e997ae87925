#pragma once
// The font grabber: gathers, for a whole list of fonts (printing, the print
// preview, the HTML and resource exports), each font's summary and the font
// loaded privately for drawing, in numbered collect passes, and tells its
// caller once every font of the latest pass is ready. It holds one font
// cache reference per font until the font is flushed.
//
// Collect, FindFontGrabInfo and the flushes may be called from any thread;
// the summary and cache-ready handlers run on the GUI thread and call the
// callback while they hold the grabber's lock, so a callback must not wait
// for another thread that is inside Collect or a flush.
#include "desktop/client/glyphwarden/fontcache.h"
#include "desktop/client/glyphwarden/summarygenerator.h"
#include "desktop/client/types/basicfontinfo.h"
#include "foundation/lists/methodlist.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EGlyphwardenFontGrabberException, EGlyphwardenClientModuleException);

class TFontGrabInfo {
public:
  // A summary is present and the cache has answered for good (loaded,
  // failed, or safe mode).
  bool Available() const { return fSummary != nullptr && fCachedInfo.Status > cqrNotCachedPending; }

  std::uint32_t fFontId = 0;
  std::uint32_t fCollectionId = 0;
  std::unique_ptr<TFontSummary> fSummary;
  TFontCacheQueryInfo fCachedInfo;
  std::uint32_t fCollectId = 0;  // the latest pass that asked for the font
};

using TGrabberReadyCallBack = TMethod<std::int32_t /*aId*/>;

class TGlyphwardenFontGrabber : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenFontGrabber, EGlyphwardenFontGrabberException)

public:
  // The modules it uses are borrowed and outlive it (created before it).
  TGlyphwardenFontGrabber(TGlyphwardenFontCache* aFontCache, TGlyphwardenSummaryGenerator* aSummaries);
  ~TGlyphwardenFontGrabber() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Stop() override;
  void Unload() override;

  // Starts a pass over the fonts and returns its number; aIncludeBlobs asks
  // for the fonts' file bytes too.
  std::int32_t Collect(const TBasicFontList& aFonts, bool aIncludeBlobs);
  // The info of the font, or none; valid while no flush can run.
  TFontGrabInfo* FindFontGrabInfo(std::uint32_t aFontId);
  // The info of the font once it is available, checked under the
  // grabber's lock (for callers on other threads); none before.
  TFontGrabInfo* FindAvailableFontGrabInfo(std::uint32_t aFontId);
  // Copies the font's summary and the cache's answer under the grabber's
  // lock once the font is available (for callers on other threads, which
  // the handlers may write the record for meanwhile); false before.
  bool CopyAvailableFontGrabInfo(std::uint32_t aFontId, TFontSummary& aSummary, TFontCacheQueryInfo& aCachedInfo);
  // Releases the fonts whose latest pass is aCollectId.
  void Flush(std::uint32_t aCollectId);
  // Releases the fonts whose latest pass lies more than 5 passes back.
  void FlushOutdated();

  TGrabberReadyCallBack Callback;

  std::size_t Count() const;

  // The summary client's reply (GUI thread).
  void SummaryReady(TSummaryGeneratorReadyParams& aParms, bool& aAccepted);

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  void FontCacheReady();
  void CheckComplete();  // under fCriticalSection
  void Release(std::size_t aIndex);  // under fCriticalSection
  void FlushAll();

  TGlyphwardenFontCache* fFontCache;
  TGlyphwardenSummaryGenerator* fSummaries;
  std::vector<std::unique_ptr<TFontGrabInfo>> fFontGrabList;
  std::uint32_t fCollectId = 0;
  mutable std::recursive_mutex fCriticalSection;
};

} // namespace qv::desktop
