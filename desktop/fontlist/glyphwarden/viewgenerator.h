#pragma once
// The view generator client: asks the service for views (the rows of the
// font list for a saved view, the active fonts, a group, the fonts with
// invalid resources), for the lists of saved views and a view's stored
// source, and compiles, deletes and renames views. Every operation returns
// the library's request id at once; the reply is decoded on a library
// thread and handed to the requester's callback on the GUI thread.
//
// A reply that cannot be decoded, or whose static and dynamic sets differ in
// their row counts, reaches its requester as failed with empty sets. A reply
// that does not come within the reply time-out (setting "fontlist",
// "viewtimeout", seconds) reaches it as failed too (a view source the
// service cannot compile gets no reply at all); the late reply, should it
// still come, is consumed without a call. An abandoned request's reply is
// consumed without a call as well.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/gwmodule.h"
#include "desktop/fontlist/nodedata.h"
#include "foundation/lists/methodlist.h"
#include "protocol/tanglewood/viewgenerator.h"
#include "service/db/virtualset.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QObject;

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EGlyphwardenViewGeneratorException, EGlyphwardenClientModuleException);

class TGlyphwardenSettings;
class TGlyphwardenViewGenerator;

// 32 bytes that travel with a request and come back unchanged in its reply,
// read as bytes, words, double words or quad words (little-endian).
struct TViewParams {
  std::array<std::uint8_t, 32> BParams{};

  std::uint16_t WParams(std::size_t aIndex) const { return static_cast<std::uint16_t>(Get(aIndex * 2, 2)); }
  std::uint32_t DWParams(std::size_t aIndex) const { return static_cast<std::uint32_t>(Get(aIndex * 4, 4)); }
  std::uint64_t QWParams(std::size_t aIndex) const { return Get(aIndex * 8, 8); }
  void SetWParams(std::size_t aIndex, std::uint16_t aValue) { Set(aIndex * 2, 2, aValue); }
  void SetDWParams(std::size_t aIndex, std::uint32_t aValue) { Set(aIndex * 4, 4, aValue); }
  void SetQWParams(std::size_t aIndex, std::uint64_t aValue) { Set(aIndex * 8, 8, aValue); }
  bool operator==(const TViewParams&) const = default;

private:
  std::uint64_t Get(std::size_t aOffset, std::size_t aWidth) const;
  void Set(std::size_t aOffset, std::size_t aWidth, std::uint64_t aValue);
};

// One reply. The three sets are owned by the reply; a receiver that keeps
// the static and dynamic set takes them out (TakeStaticSet,
// TakeDynamicSet) and says so through aAccepted. What is left dies with the
// reply, the tag set always.
class TGlyphwardenViewGeneratorReadyParms : public TObjectEx {
  QV_OBJECT(TGlyphwardenViewGeneratorReadyParms, EGlyphwardenViewGeneratorException)

public:
  TGlyphwardenViewGeneratorReadyParms(TGlyphwardenViewGenerator* aGenerator, std::int32_t aViewId,
                                      std::string aViewName);
  ~TGlyphwardenViewGeneratorReadyParms() override;

  TGlyphwardenViewGenerator* Generator() const { return fGenerator; }
  // Empty (never null) until taken.
  TVirtualResultSet& StaticSet() const { return *fStaticSet; }
  TFontInfoSet& DynamicSet() const { return *fDynamicSet; }
  TVirtualResultSet& TagSet() const { return *fTagSet; }
  std::int32_t ViewId() const { return fViewId; }
  const std::string& ViewName() const { return fViewName; }
  const TViewParams& Params() const { return fParams; }
  // The source of a compile request, so that a receiver can compile the
  // same view again; empty for other requests.
  const std::string& ViewSource() const { return fViewSource; }
  // The reply could not be read, its sets did not pair up, or none came in
  // time: the sets are empty and FailReason says why.
  bool Failed() const { return fFailed; }
  const std::string& FailReason() const { return fFailReason; }
  bool KeepSets() const { return fKeepSets; }

  std::unique_ptr<TVirtualResultSet> TakeStaticSet();
  std::unique_ptr<TFontInfoSet> TakeDynamicSet();

private:
  friend class TGlyphwardenViewGenerator;

  void SetFailed(std::string aReason);

  TGlyphwardenViewGenerator* fGenerator;
  std::unique_ptr<TVirtualResultSet> fStaticSet;
  std::unique_ptr<TFontInfoSet> fDynamicSet;
  std::unique_ptr<TVirtualResultSet> fTagSet;
  std::int32_t fViewId;
  std::string fViewName;
  TViewParams fParams;
  std::string fViewSource;
  bool fKeepSets = false;
  bool fFailed = false;
  std::string fFailReason;
};

using TViewGeneratorReadyCallBack = TMethod<TGlyphwardenViewGeneratorReadyParms& /*aParms*/, bool& /*aAccepted*/>;

// Hands a reply's two sets to a font list (anything with SetViewData and
// UpdateViewData taking the static and the dynamic set, which it then owns):
// SetViewData for a new view, UpdateViewData for a refresh of the one
// shown, and accepts the reply. A failed reply hands nothing over and
// returns false: the list keeps what it shows.
template <class TList>
bool HandOverViewData(TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted, TList& aList, bool aNewView) {
  if (aParms.Failed())
    return false;
  auto staticSet = aParms.TakeStaticSet();
  auto dynamicSet = aParms.TakeDynamicSet();
  aAccepted = true;
  if (aNewView)
    aList.SetViewData(std::move(staticSet), std::move(dynamicSet));
  else
    aList.UpdateViewData(std::move(staticSet), std::move(dynamicSet));
  return true;
}

class TGlyphwardenViewGenerator : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenViewGenerator, EGlyphwardenViewGeneratorException)

public:
  static constexpr std::chrono::seconds kDefaultReplyTimeout{120};
  static constexpr const char* kTimeoutSection = "fontlist";
  static constexpr const char* kTimeoutName = "viewtimeout";

  // The reply time-out is read from aSettings (when given) at start and
  // whenever the settings change.
  explicit TGlyphwardenViewGenerator(TGlyphwardenSettings* aSettings = nullptr);
  ~TGlyphwardenViewGenerator() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Start() override;
  void SettingsChanged() override;
  void Stop() override;
  void Unload() override;

  // GUI thread only. Each returns the library's request id (0 when the
  // module is not bound).
  std::int32_t CompileView(const std::string& aName, const std::string& aSource, TViewGeneratorReadyCallBack aCallBack);
  std::int32_t DeleteView(TViewGeneratorReadyCallBack aCallBack, const std::string& aName);
  std::int32_t RequestActiveView(TViewGeneratorReadyCallBack aCallBack);
  std::int32_t RequestGroupView(TViewGeneratorReadyCallBack aCallBack, std::uint32_t aGroupId, bool aRecursive);
  std::int32_t RequestNamedView(TViewGeneratorReadyCallBack aCallBack, const std::string& aName);
  std::int32_t RequestViewList(TViewGeneratorReadyCallBack aCallBack, TViewGeneratorList aSection);
  std::int32_t RequestViewSource(TViewGeneratorReadyCallBack aCallBack, const std::string& aName);
  std::int32_t RequestResErrorView(TViewGeneratorReadyCallBack aCallBack);
  std::int32_t RenameView(TViewGeneratorReadyCallBack aCallBack, const std::string& aOldName,
                          const std::string& aNewName);

  // Clears the callback of every pending request whose routine is that of
  // aCallBack (the receiving object is not compared).
  void AbortRequests(TViewGeneratorReadyCallBack aCallBack);

  std::size_t PendingRequests() const;
  std::chrono::milliseconds ReplyTimeout() const;
  void SetReplyTimeout(std::chrono::milliseconds aTimeout);

  // The 16-character text of a feature identifier, bytes below 32 as spaces.
  static std::string ModuleGuidToText(const fontlib::TGUID& aGuid) { return FeatureIdText(aGuid); }

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  struct TViewGeneratorRequest {
    std::uint32_t ViewID = 0;
    std::string Name;
    TViewGeneratorReadyCallBack CallBack;
    TViewParams Params;
    std::string Source;
    // A library thread handles its reply: the record is its to remove.
    bool Busy = false;
  };

  template <class F>
  std::int32_t Issue(TViewGeneratorReadyCallBack aCallBack, std::string aName, TViewParams aParams,
                     std::string aSource, F&& aCall);
  void AbortAllRequests();
  TViewGeneratorReadyCallBack CallBackOf(const TViewGeneratorRequest& aRequest) const;
  void RemoveRequest(const TViewGeneratorRequest* aRequest);
  void ReplyTimedOut(std::uint32_t aViewId);
  void ViewReady(std::uint32_t aViewId, const std::uint8_t* aStatic, const std::uint8_t* aDynamic,
                 const std::uint8_t* aTags, std::uint32_t aStaticSize, std::uint32_t aDynamicSize,
                 std::uint32_t aTagSize);
  void RequestReady();
  void ReadTimeout();
  static void LibraryViewReady(void* aUserData, std::uint32_t aViewId, const std::uint8_t* aStatic,
                               const std::uint8_t* aDynamic, const std::uint8_t* aTags, std::uint32_t aStaticSize,
                               std::uint32_t aDynamicSize, std::uint32_t aTagSize);

  TGlyphwardenSettings* fSettings;
  fontlib::IFontLibViewGenerator* fViewGen = nullptr;
  mutable std::recursive_mutex fListLock;
  std::vector<std::unique_ptr<TViewGeneratorRequest>> fRequestList;
  // Ids whose requester was told of the time-out: their late replies are
  // consumed without a word. The oldest go first.
  std::deque<std::uint32_t> fExpiredIds;
  std::mutex fSyncLock;
  TGlyphwardenViewGeneratorReadyParms* fSyncParms = nullptr;
  TViewGeneratorRequest* fSyncRequest = nullptr;
  std::atomic<std::int64_t> fTimeoutMs;
  // The time-outs' timers live on the GUI thread and die with the module.
  std::unique_ptr<QObject> fTimerContext;
};

} // namespace qv::desktop
