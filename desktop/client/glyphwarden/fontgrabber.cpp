/*
 * Gathers a summary and a cached drawing font for every font in a list and reports when a collect
 * pass is ready. Collect creates or reuses one record per font, stamps it with a new pass number
 * and asks the summary generator for what is still needed. SummaryReady and FontCacheReady fill
 * the records in later, and CheckComplete runs Callback once nothing in the current pass is
 * outstanding. Records keep their cache reference until a flush releases them. One recursive lock
 * guards the list and the pass counter, because methods that hold it call others that take it
 * again.
 */
#include "desktop/client/glyphwarden/fontgrabber.h"

#include "foundation/debug/logging.h"

namespace qv::desktop {

namespace {

// sbFontInfo, sbFontStatus, sbCMAPData, sbGroupInfo, sbTagInfo, sbExtendedNaming (and sbResBlob).
constexpr TSummaryBlocks kGrabBlocks{235};
// 491 is 235 + 256, so this mask asks for the same blocks and one more bit.
constexpr TSummaryBlocks kGrabBlocksWithBlob{491};

} // namespace

TGlyphwardenFontGrabber::TGlyphwardenFontGrabber(TGlyphwardenFontCache* aFontCache,
                                                 TGlyphwardenSummaryGenerator* aSummaries)
    : fFontCache(aFontCache), fSummaries(aSummaries) {}

TGlyphwardenFontGrabber::~TGlyphwardenFontGrabber() = default;

void TGlyphwardenFontGrabber::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenFontGrabberException(aMessage);
}

void TGlyphwardenFontGrabber::Load(fontlib::IQVLMXClient* aClient) {
  TGlyphwardenClientModule::Load(aClient);
  if (fFontCache != nullptr)
    fFontCache->RegisterNotifier(TFontCacheReadyEvent::Of<&TGlyphwardenFontGrabber::FontCacheReady>(this));
}

void TGlyphwardenFontGrabber::Stop() {
  TGlyphwardenClientModule::Stop();
  // With the records gone before the requests are aborted, a summary that still arrives finds no
  // record in SummaryReady and is discarded there.
  FlushAll();
  if (fSummaries != nullptr)
    fSummaries->AbortRequests(TSummaryGeneratorReadyCallback::Of<&TGlyphwardenFontGrabber::SummaryReady>(this));
}

void TGlyphwardenFontGrabber::Unload() {
  if (fFontCache != nullptr)
    fFontCache->UnRegisterNotifier(TFontCacheReadyEvent::Of<&TGlyphwardenFontGrabber::FontCacheReady>(this));
  TGlyphwardenClientModule::Unload();
}

std::size_t TGlyphwardenFontGrabber::Count() const {
  std::lock_guard guard(fCriticalSection);
  return fFontGrabList.size();
}

std::int32_t TGlyphwardenFontGrabber::Collect(const TBasicFontList& aFonts, bool aIncludeBlobs) {
  TCardinalList ids;
  std::uint32_t pass;
  {
    std::lock_guard guard(fCriticalSection);
    pass = ++fCollectId;
    // An empty list still uses up a pass number but requests nothing.
    if (aFonts.empty())
      return static_cast<std::int32_t>(pass);
    for (const auto& font : aFonts) {
      const auto fontId = static_cast<std::uint32_t>(font->fFontId);
      TFontGrabInfo* info = FindFontGrabInfo(fontId);
      if (info == nullptr) {
        auto created = std::make_unique<TFontGrabInfo>();
        created->fFontId = fontId;
        created->fCollectionId = static_cast<std::uint32_t>(font->fCollectionId);
        info = created.get();
        fFontGrabList.push_back(std::move(created));
        // A font listed twice finds the record made the first time, so it is requested once and
        // takes one cache reference, matching the single UnRef in Release.
        ids.Add(fontId);
        if (fFontCache != nullptr)
          info->fCachedInfo = fFontCache->CacheAndRef(info->fCollectionId, font->fFullFontName, font->fFontType);
      } else if (info->Available() && aIncludeBlobs && !info->fSummary->Blocks().Contains(sbResBlob)) {
        // The summary at hand lacks the file bytes. Dropping it makes Available() false until the
        // fuller one arrives, so the pass waits for it.
        info->fSummary.reset();
        ids.Add(fontId);
      }
      // The new stamp moves the font to this pass, so a Flush of an earlier pass leaves it alone.
      info->fCollectId = pass;
    }
  }
  // Sent after the lock is released, and only when some font needs a summary. Callback is run by
  // the two ready handlers, not from here.
  if (!ids.empty() && fSummaries != nullptr)
    fSummaries->RequestSummaries(ids, aIncludeBlobs ? kGrabBlocksWithBlob : kGrabBlocks,
                                 TSummaryGeneratorReadyCallback::Of<&TGlyphwardenFontGrabber::SummaryReady>(this));
  return static_cast<std::int32_t>(pass);
}

TFontGrabInfo* TGlyphwardenFontGrabber::FindFontGrabInfo(std::uint32_t aFontId) {
  std::lock_guard guard(fCriticalSection);
  TFontGrabInfo* found = nullptr;
  for (const auto& info : fFontGrabList)
    if (info->fFontId == aFontId)
      found = info.get();
  if (found != nullptr)
    TLogCollector::LogString("TFontGrabberInstance.FindFontGrabInfo - found font with fontid %d", {aFontId});
  return found;
}

TFontGrabInfo* TGlyphwardenFontGrabber::FindAvailableFontGrabInfo(std::uint32_t aFontId) {
  std::lock_guard guard(fCriticalSection);
  // Polled: no log line per look.
  TFontGrabInfo* found = nullptr;
  for (const auto& info : fFontGrabList)
    if (info->fFontId == aFontId)
      found = info.get();
  return found != nullptr && found->Available() ? found : nullptr;
}

bool TGlyphwardenFontGrabber::CopyAvailableFontGrabInfo(std::uint32_t aFontId, TFontSummary& aSummary,
                                                        TFontCacheQueryInfo& aCachedInfo) {
  // Held over both the lookup and the copies, so the two outputs show the same state of the
  // record. On false they are left untouched.
  std::lock_guard guard(fCriticalSection);
  const TFontGrabInfo* info = FindAvailableFontGrabInfo(aFontId);
  if (info == nullptr)
    return false;
  aSummary.Assign(*info->fSummary);
  aCachedInfo = info->fCachedInfo;
  return true;
}

void TGlyphwardenFontGrabber::SummaryReady(TSummaryGeneratorReadyParams& aParms, bool& aAccepted) {
  std::lock_guard guard(fCriticalSection);
  aAccepted = true;
  // A wanted summary moves into its record and replaces the one held there; null entries are
  // passed over.
  for (auto& summary : aParms.Summaries()) {
    if (!summary)
      continue;
    const std::int32_t fontId = summary->FontId();
    TFontGrabInfo* info = FindFontGrabInfo(static_cast<std::uint32_t>(fontId));
    if (info == nullptr) {
      TLogCollector::LogString(
          "TFontGrabberInstance.SummaryReady - Received a summary %d but did not request it or already pruned?1?",
          {fontId});
      summary.reset();
      continue;
    }
    // A summary may come without its font information block.
    const std::string name = summary->FontInfo() != nullptr ? summary->FontInfo()->fFullFontName : "(no font info)";
    TLogCollector::LogString("TFontGrabberInstance.SummaryReady - SummaryReady for font %d - %s", {fontId, name});
    info->fSummary = std::move(summary);
  }
  CheckComplete();
}

void TGlyphwardenFontGrabber::FontCacheReady() {
  std::lock_guard guard(fCriticalSection);
  if (fFontCache != nullptr)
    for (const auto& info : fFontGrabList)
      info->fCachedInfo = fFontCache->QueryCache(info->fCollectionId);
  CheckComplete();
}

// Only records stamped with the current pass can hold it back. Since both handlers end here,
// Callback can run more than once for the same pass, and it also runs when the list is empty.
void TGlyphwardenFontGrabber::CheckComplete() {
  for (const auto& info : fFontGrabList)
    if (info->fCollectId == fCollectId && !info->Available())
      return;
  if (Callback)
    Callback(static_cast<std::int32_t>(fCollectId));
}

void TGlyphwardenFontGrabber::Release(std::size_t aIndex) {
  TFontGrabInfo& info = *fFontGrabList[aIndex];
  TLogCollector::LogString("TFontGrabberInstance.Flush - flusing font with fontid %d and collectionid %d",
                           {info.fFontId, info.fCollectionId});
  // The log line and UnRef read the record, so the erase that destroys it has to come last.
  if (fFontCache != nullptr)
    fFontCache->UnRef(info.fCollectionId);
  fFontGrabList.erase(fFontGrabList.begin() + static_cast<std::ptrdiff_t>(aIndex));
}

void TGlyphwardenFontGrabber::Flush(std::uint32_t aCollectId) {
  std::lock_guard guard(fCriticalSection);
  // Runs backwards because Release erases the entry and shifts those behind it: three entries are
  // visited as 2, 1, 0, and an empty list is not entered.
  for (std::size_t i = fFontGrabList.size(); i-- > 0;)
    if (fFontGrabList[i]->fCollectId == aCollectId)
      Release(i);
}

void TGlyphwardenFontGrabber::FlushOutdated() {
  std::lock_guard guard(fCriticalSection);
  // Widened to 64 bits so that adding 5 cannot wrap. At pass 10 a font of pass 4 goes (9 < 10),
  // while one of pass 5 stays (10 < 10 is false).
  for (std::size_t i = fFontGrabList.size(); i-- > 0;)
    if (std::uint64_t{fFontGrabList[i]->fCollectId} + 5 < fCollectId)
      Release(i);
}

void TGlyphwardenFontGrabber::FlushAll() {
  std::lock_guard guard(fCriticalSection);
  for (std::size_t i = fFontGrabList.size(); i-- > 0;)
    Release(i);
}

} // namespace qv::desktop
