#pragma once
// The user's own data on fonts: the program's copy of the catalogue's tag
// list, reloaded from the service at start and whenever tags change, the
// checks of tag names the user types, and every change of tags, notes and
// ratings forwarded to the service. Every request with a reply is answered
// with the whole tag list; the list is rebuilt on the GUI thread, keeping the
// entry objects of tags that still exist, and the changed handlers run
// there. One-way changes come back through the change notifier.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/gwmodule.h"
#include "desktop/client/requests.h"
#include "desktop/client/utils/resultrows.h"
#include "desktop/client/glyphwarden/tagmanager/taglist.h"
#include "foundation/lists/cardinallist.h"
#include "foundation/lists/methodlist.h"

#include <atomic>
#include <string>

namespace qv {
class TChangeNotificationList;
}

namespace qv::desktop {

class TGlyphwardenChangeNotifier;
class TGlyphwardenTagManager;

QV_DECLARE_EXCEPTION(EGlyphwardenTagManagerException, EGlyphwardenClientModuleException);

struct TGlyphwardenTagManagerReadyParms : TReadyParms {
  TResultRows DataSet;
  bool Valid = false;  // false when the reply could not be read
};

using TTagManagerChangedEventHandler = TMethod<TGlyphwardenTagManager* /*aSender*/>;

class TGlyphwardenTagManager : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenTagManager, EGlyphwardenTagManagerException)

public:
  // The change notifier is created before this module and outlives it.
  explicit TGlyphwardenTagManager(TGlyphwardenChangeNotifier& aNotifier);
  ~TGlyphwardenTagManager() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Start() override;
  void Stop() override;
  void Unload() override;

  // Requests answered with the whole tag list.
  void TagAddNew(const std::string& aName);
  void TagRename(std::uint32_t aTagId, const std::string& aName);
  void TagDelete(const TCardinalList& aTagIds);
  // The first id is the tag that stays.
  void TagMerge(const TCardinalList& aTagIds);
  void TagCleanUnused();

  // One-way changes.
  void TagFontsAdd(const TCardinalList& aFontIds, const TCardinalList& aTagIds);
  void TagFontsDel(const TCardinalList& aFontIds, const TCardinalList& aTagIds);
  void TagFontsSet(const TCardinalList& aFontIds, const TCardinalList& aTagIds);
  // Tag names separated by ",", as the user typed them.
  void TagFontsAdd(const TCardinalList& aFontIds, const std::string& aTags);
  void TagFontsDel(const TCardinalList& aFontIds, const std::string& aTags);
  void TagFontsSet(const TCardinalList& aFontIds, const std::string& aTags);
  void NoteFonts(const TCardinalList& aFontIds, const std::string& aNote);
  void RateFont(std::uint32_t aFontId, std::int32_t aRating);
  // The caller's list is unchanged afterwards, also when sending fails.
  void RateFonts(TCardinalList& aFontIds, std::int32_t aRating);
  void RandomRatings();
  // Absolute paths: the service reads and writes the file.
  void DataExport(const std::string& aFileName);
  void DataImport(const std::string& aFileName);

  // Local operations on the GUI thread.
  void GetTagListFull(TTagList& aTarget) const;
  void GetTagListUsed(TTagList& aTarget) const;
  void UpdateItems(TTagList& aTarget) const { fTagList.UpdateItems(aTarget); }
  void UpdateTagListFull(TTagList& aTarget) const { fTagList.UpdateItemsFull(aTarget); }
  bool IdsToStrings(std::string& aTags, TCardinalList& aIds) const;
  bool IdsToStringsEx(std::string& aTags, const TCardinalList& aIds) const;
  bool TagExists(std::string_view aName) const;
  // Shows one error box and returns false for a name that may not be used.
  bool TagIsValid(const std::string& aName) const;

  void AddChangeNotifier(TTagManagerChangedEventHandler aHandler) { fChangedEvents.Add(aHandler); }
  void RemoveChangeNotifier(TTagManagerChangedEventHandler aHandler) { fChangedEvents.Remove(aHandler); }
  // The font list's drop of its tag texts after a delete; set by the shell.
  void SetInvalidateTagsEvent(TMethod<> aEvent) { fInvalidateTagsEvent = aEvent; }

  const TTagList& TagList() const { return fTagList; }
  bool TagsReady() const { return fTagsReady; }
  std::size_t PendingRequests() const { return fRequests.PendingCount(); }

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  using TRequests = TModuleRequests<TGlyphwardenTagManagerReadyParms>;

  void RequestFullTagList();
  template <class F>
  void SendRequest(F&& aCall);
  static void ReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData, std::uint32_t aSize);
  void Delivery(TGlyphwardenTagManagerReadyParms& aParms, bool& aKeep);
  void TagManagerChanged();
  void UserDataChanged(const TChangeNotificationList& aChanges);
  void SetHandlers(bool aOn);

  TGlyphwardenChangeNotifier& fNotifier;
  TRequests fRequests;
  TMethodList<TTagManagerChangedEventHandler> fChangedEvents;
  TTagList fTagList;
  bool fTagsReady = false;
  // The request whose list fTagList holds. The library hands replies over
  // from several workers at once, so they may arrive in any order, while the
  // service answers this node's requests in the order they were sent: a list
  // that answers an older request than the one shown is out of date.
  std::uint32_t fShownRequestId = 0;
  bool fListShown = false;
  std::atomic<bool> fInvalidateTags{false};
  TMethod<> fInvalidateTagsEvent;
  fontlib::IFontLibUserDataManager* fUserDataManager = nullptr;
};

} // namespace qv::desktop
