#pragma once
// The selected font: turns the font list's selection changes into one stream
// of events for the panels that show one font. After the selection has
// settled for 50 ms it fetches the font's summary, has the font cache load
// the font, and tells its listeners the summary, the collection id, a usage
// state and the face name to draw with. It also relays the count of selected
// fonts. Everything runs on the GUI thread.
//
// A summary handed to listeners stays valid until the current summary has
// been replaced twice. The module holds at most one cache reference, on the
// font it last asked the cache for.
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/fontcache.h"
#include "desktop/client/glyphwarden/summarygenerator.h"
#include "desktop/client/types/basicfontinfo.h"
#include "foundation/fontlibrary.h"
#include "foundation/lists/methodlist.h"

#include <cstdint>
#include <memory>
#include <string>

class QTimer;

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EGlyphwardenSelectedFontException, EGlyphwardenClientModuleException);

using TOnSelectedCountChange = TMethod<std::int32_t /*aTotalSelected*/, std::int32_t /*aValidSelected*/>;
using TOnSelectedFontReady = TMethod<const TFontSummary* /*aSummary*/, std::int32_t /*aCollectionId*/,
                                     TFontUsageStatus /*aStatus*/, const std::u16string& /*aFullNameLoad*/>;
using TOnSelectedSummaryReady = TMethod<const TFontSummary* /*aSummary*/>;

class TGlyphwardenSelectedFontHandler : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenSelectedFontHandler, EGlyphwardenSelectedFontException)

public:
  // The modules it uses are borrowed and outlive it (created before it).
  TGlyphwardenSelectedFontHandler(TGlyphwardenFontCache* aFontCache, TGlyphwardenSummaryGenerator* aSummaries,
                                  TGlyphwardenChangeNotifier* aChangeNotifier);
  ~TGlyphwardenSelectedFontHandler() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Start() override;
  void Stop() override;
  void Unload() override;

  // A catalogue font (its font id), or -2 for no usable selection.
  void SetFontId(std::int32_t aFontId);
  // A font the catalogue does not know; the module takes it over.
  void SetFont(std::unique_ptr<TBasicFontInfo> aBasicFontInfo);
  void SetSelectedCount(std::int32_t aTotalSelected, std::int32_t aValidSelected);
  // Sends the current font again (after the cache was flushed or the font's
  // files changed).
  void ForceReload();

  void RegisterSelectedFontReadyEvent(TOnSelectedFontReady aEvent);
  void UnRegisterSelectedFontReadyEvent(TOnSelectedFontReady aEvent);
  void RegisterSelectedSummaryReadyEvent(TOnSelectedSummaryReady aEvent);
  void UnRegisterSelectedSummaryReadyEvent(TOnSelectedSummaryReady aEvent);
  void RegisterSelectionCountChange(TOnSelectedCountChange aEvent);
  void UnRegisterSelectedCountChange(TOnSelectedCountChange aEvent);

  const TFontSummary* SelectedSummary() const { return fSummary.get(); }
  std::int32_t SelectedCollectionId() const { return fCurrentCollectionId; }
  std::int32_t TotalSelected() const { return fTotalSelected; }
  std::int32_t ValidSelected() const { return fValidSelected; }
  TFontUsageStatus SelectedFontStatus() const { return fSelectedFontStatus; }
  const TBasicFontInfo* BasicFontInfo() const { return fBasicFontInfo.get(); }

  // The summary client's reply (GUI thread).
  void SummaryReady(TSummaryGeneratorReadyParams& aParms, bool& aAccepted);

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  void RestartTimer();
  void AttachTimer();
  void Settle();
  void SetSummary(std::unique_ptr<TFontSummary> aSummary);
  void Changed();
  void TakeCacheAnswer(const TFontCacheQueryInfo& aInfo);
  void FontCacheReady();
  void UserDataChanged(const TChangeNotificationList& aChanges);
  void DispatchFontReady(const TFontSummary* aSummary, std::int32_t aCollectionId);

  TGlyphwardenFontCache* fFontCache;
  TGlyphwardenSummaryGenerator* fSummaries;
  TGlyphwardenChangeNotifier* fChangeNotifier;

  std::unique_ptr<TFontSummary> fPrevSummary;
  std::unique_ptr<TFontSummary> fSummary;
  std::unique_ptr<QTimer> fTimer;
  std::int32_t fNxtFontId = -2;
  std::int32_t fReqFontId = -1;
  std::int32_t fReqSummaryId = 0;
  std::uint32_t fCurRequestId = 0;
  TFontCacheQueryInfo fCacheInfo;
  std::int32_t fRequestedCollectionId = 0;
  std::int32_t fCurrentCollectionId = -2;
  std::int32_t fTotalSelected = 0;
  std::int32_t fValidSelected = 0;
  TFontUsageStatus fSelectedFontStatus = fsNoFontSelected;
  std::unique_ptr<TBasicFontInfo> fBasicFontInfo;
  TMethodList<TOnSelectedCountChange> fOnSelectedCountChange;
  TMethodList<TOnSelectedFontReady> fOnSelectedFontReady;
  TMethodList<TOnSelectedSummaryReady> fOnSelectedSummaryReady;
};

} // namespace qv::desktop
