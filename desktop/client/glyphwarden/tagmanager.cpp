/*
 * Keeps a copy of the service's tag list and sends tag, note and rating edits. Calls with a reply
 * go through SendRequest into fRequests; ReplyReady decodes the rows, and Delivery merges them
 * into fTagList and calls the change handlers. The one-way calls bring no reply: a change is seen
 * when the notifier calls TagManagerChanged or UserDataChanged, which ask for the full list again.
 * Load has to bind the feature before Start, since nothing is sent while it is unbound.
 */
#include "desktop/client/glyphwarden/tagmanager.h"

#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/utils/shellservices.h"
#include "foundation/debug/logging.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/serialization.h"
#include "protocol/tanglewood/changenotifier.h"
#include "protocol/tanglewood/userdata.h"

namespace qv::desktop {

namespace {

std::uint32_t SizeOf(const std::string& aData) { return static_cast<std::uint32_t>(aData.size()); }

std::string ById(const TCardinalList& aFontIds, const TCardinalList& aTagIds) {
  TFontTagDataById data;
  data.FontIds = aFontIds;
  data.TagIds = aTagIds;
  return data.Serialize();
}

std::string ByText(const TCardinalList& aFontIds, const std::string& aTags) {
  TFontTagData data;
  data.FontIds = aFontIds;
  data.Tags = aTags;
  return data.Serialize();
}

std::string ExportData(const std::string& aFileName) {
  TFontExportData data;
  data.Filename = aFileName;
  return data.Serialize();
}

} // namespace

TGlyphwardenTagManager::TGlyphwardenTagManager(TGlyphwardenChangeNotifier& aNotifier)
    : fNotifier(aNotifier),
      fRequests("View ready that was not requested??",
                [](const std::string& aMessage) { throw EGlyphwardenTagManagerException(aMessage); }) {}

TGlyphwardenTagManager::~TGlyphwardenTagManager() {
  fRequests.AbortAllRequests();
  ReleaseFeature(fUserDataManager);
}

void TGlyphwardenTagManager::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenTagManagerException(aMessage);
}

// The handlers are built anew at each call, so removal works by equal object and method, not by a
// stored handler.
void TGlyphwardenTagManager::SetHandlers(bool aOn) {
  const auto tags = TTagManagerChangedEvent::Of<&TGlyphwardenTagManager::TagManagerChanged>(this);
  const auto data = TUserDataChangedEvent::Of<&TGlyphwardenTagManager::UserDataChanged>(this);
  if (aOn) {
    fNotifier.AddTagManagerChangeNotifier(tags);
    fNotifier.AddUserDataChangeNotifier(data);
  } else {
    fNotifier.RemoveTagManagerChangeNotifier(tags);
    fNotifier.RemoveUserDataChangeNotifier(data);
  }
}

void TGlyphwardenTagManager::Load(fontlib::IQVLMXClient* aClient) {
  BindFeature(aClient, fontlib::kFeatureUserDataManager, fUserDataManager);
  SetHandlers(false);  // a second Load subscribes once
  SetHandlers(true);
}

// Clearing fListShown lets the first list through whatever its number: after a list numbered 900,
// a new one numbered 1 would otherwise be dropped as older.
void TGlyphwardenTagManager::Start() {
  // A new connection numbers its requests afresh.
  fListShown = false;
  RequestFullTagList();
}

// Unsubscribes first, so that a change notification does not file a new request behind the abort.
// Only Load subscribes again.
void TGlyphwardenTagManager::Stop() {
  SetHandlers(false);
  fRequests.AbortAllRequests();
}

void TGlyphwardenTagManager::Unload() { ReleaseFeature(fUserDataManager); }

// aCall gets the bound interface and returns what the library call gave back. It and the payloads
// its callers build are held by reference, so the call must be made before Send returns.
template <class F>
void TGlyphwardenTagManager::SendRequest(F&& aCall) {
  if (fUserDataManager == nullptr)
    return;  // not bound: nothing to send to
  fRequests.Send(TRequests::THandler::Of<&TGlyphwardenTagManager::Delivery>(this),
                 [&] { return aCall(fUserDataManager); });
}

void TGlyphwardenTagManager::RequestFullTagList() {
  SendRequest([this](fontlib::IFontLibUserDataManager* aIntf) { return aIntf->IRequestFullTagList(&ReplyReady, this); });
}

void TGlyphwardenTagManager::TagAddNew(const std::string& aName) {
  TBinarySerializer writer;
  writer.WriteString(aName);
  const std::string data = writer.AsRawByteString();
  SendRequest([&](fontlib::IFontLibUserDataManager* aIntf) {
    return aIntf->ITagAddNew(&ReplyReady, this, data.data(), SizeOf(data));
  });
}

void TGlyphwardenTagManager::TagRename(std::uint32_t aTagId, const std::string& aName) {
  TBinarySerializer writer;
  writer.WriteCardinal(aTagId);
  writer.WriteString(aName);
  const std::string data = writer.AsRawByteString();
  SendRequest([&](fontlib::IFontLibUserDataManager* aIntf) {
    return aIntf->ITagRename(&ReplyReady, this, data.data(), SizeOf(data));
  });
}

void TGlyphwardenTagManager::TagDelete(const TCardinalList& aTagIds) {
  const std::string data = aTagIds.Serialize();
  SendRequest([&](fontlib::IFontLibUserDataManager* aIntf) {
    return aIntf->ITagDelete(&ReplyReady, this, data.data(), SizeOf(data));
  });
  fInvalidateTags = true;
}

void TGlyphwardenTagManager::TagMerge(const TCardinalList& aTagIds) {
  const std::string data = aTagIds.Serialize();
  SendRequest([&](fontlib::IFontLibUserDataManager* aIntf) {
    return aIntf->ITagMerge(&ReplyReady, this, data.data(), SizeOf(data));
  });
}

void TGlyphwardenTagManager::TagCleanUnused() {
  SendRequest([this](fontlib::IFontLibUserDataManager* aIntf) { return aIntf->ITagCleanUnused(&ReplyReady, this); });
}

// A one-way request: the payload is built only when the feature is bound.
#define QV_ONE_WAY(aCall, aPayload)                                                                               \
  do {                                                                                                             \
    if (fUserDataManager == nullptr)                                                                               \
      return;                                                                                                      \
    const std::string payload_ = (aPayload);                                                                       \
    fUserDataManager->aCall(payload_.data(), SizeOf(payload_));                                                    \
  } while (false)

void TGlyphwardenTagManager::TagFontsAdd(const TCardinalList& aFontIds, const TCardinalList& aTagIds) {
  QV_ONE_WAY(ITagFontsAddById, ById(aFontIds, aTagIds));
}
void TGlyphwardenTagManager::TagFontsDel(const TCardinalList& aFontIds, const TCardinalList& aTagIds) {
  QV_ONE_WAY(ITagFontsDelById, ById(aFontIds, aTagIds));
}
void TGlyphwardenTagManager::TagFontsSet(const TCardinalList& aFontIds, const TCardinalList& aTagIds) {
  QV_ONE_WAY(ITagFontsSetById, ById(aFontIds, aTagIds));
}
void TGlyphwardenTagManager::TagFontsAdd(const TCardinalList& aFontIds, const std::string& aTags) {
  QV_ONE_WAY(ITagFontsAdd, ByText(aFontIds, aTags));
}
void TGlyphwardenTagManager::TagFontsDel(const TCardinalList& aFontIds, const std::string& aTags) {
  QV_ONE_WAY(ITagFontsDel, ByText(aFontIds, aTags));
}
void TGlyphwardenTagManager::TagFontsSet(const TCardinalList& aFontIds, const std::string& aTags) {
  QV_ONE_WAY(ITagFontsSet, ByText(aFontIds, aTags));
}
void TGlyphwardenTagManager::NoteFonts(const TCardinalList& aFontIds, const std::string& aNote) {
  TFontNoteData note;
  note.FontIds = aFontIds;
  note.Note = aNote;
  QV_ONE_WAY(INoteFonts, note.Serialize());
}
void TGlyphwardenTagManager::DataExport(const std::string& aFileName) { QV_ONE_WAY(IDataExport, ExportData(aFileName)); }
void TGlyphwardenTagManager::DataImport(const std::string& aFileName) { QV_ONE_WAY(IDataImport, ExportData(aFileName)); }

#undef QV_ONE_WAY

void TGlyphwardenTagManager::RateFont(std::uint32_t aFontId, std::int32_t aRating) {
  if (fUserDataManager != nullptr)
    fUserDataManager->IRateFont(aFontId, aRating);
}

// The rating travels as the last number of the id list: fonts 12 and 40 rated 5 are sent as 12,
// 40, 5. The caller's list is borrowed for this, which is why it is not const, and the number is
// taken off again whether or not the serializing succeeds.
void TGlyphwardenTagManager::RateFonts(TCardinalList& aFontIds, std::int32_t aRating) {
  if (fUserDataManager == nullptr)
    return;
  // A negative rating keeps its bits: -1 goes out as 4294967295.
  aFontIds.Add(static_cast<std::uint32_t>(aRating));
  std::string data;
  try {
    data = aFontIds.Serialize();
  } catch (...) {
    aFontIds.pop_back();
    throw;
  }
  // Taken off before the library call, so that call cannot leave the caller with the extra number.
  aFontIds.pop_back();
  fUserDataManager->IRateFonts(data.data(), SizeOf(data));
}

void TGlyphwardenTagManager::RandomRatings() {
  if (fUserDataManager != nullptr)
    fUserDataManager->IRandomRatings();
}

void TGlyphwardenTagManager::ReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData,
                                        std::uint32_t aSize) {
  auto* self = static_cast<TGlyphwardenTagManager*>(aUserData);
  self->fRequests.Reply(aRequestId, [&](TGlyphwardenTagManagerReadyParms& aParms) {
    try {
      // Valid is set only after the whole reply was read, as Delivery merges nothing without it.
      aParms.DataSet = ReadResultRows(aData, aSize);
      aParms.Valid = true;
    } catch (const Exception& e) {
      // An unreadable list leaves the last one shown.
      LogError("Tag manager: the tag list could not be read: %s", {e.Message()});
    }
  });
  // exchange reads and clears the flag in one step, so the event fires once even if two replies
  // come in together; several deletes before a reply share one event.
  if (self->fInvalidateTags.exchange(false))
    TThreadEx::Synchronize("InvalidateTags", [self] {
      if (self->fInvalidateTagsEvent)
        self->fInvalidateTagsEvent();
    });
}

void TGlyphwardenTagManager::Delivery(TGlyphwardenTagManagerReadyParms& aParms, bool& aKeep) {
  aKeep = false;
  // The signed difference keeps the order across the wrap: with 4294967295 shown, request 2 gives
  // 3 and is taken; with 7 shown, request 5 gives -2 and is dropped. A dropped list skips the
  // change handlers too.
  if (aParms.Valid) {
    // Serial-number order: the ids wrap after 2^32 requests.
    if (fListShown && static_cast<std::int32_t>(aParms.RequestId - fShownRequestId) < 0)
      return;  // older than the list shown: it would undo newer changes
    fShownRequestId = aParms.RequestId;
    fListShown = true;
    // Merges instead of clearing: entries are marked, rows update or add theirs, and what is still
    // marked goes at the end. With tags 1, 2 and 3 shown, rows for 1, 3 and 4 leave 1, 3 and 4.
    fTagList.MarkForDelete();
    for (const auto& row : aParms.DataSet.Rows) {
      if (row.size() < 3)
        continue;
      fTagList.ForceEntry(static_cast<std::uint32_t>(row[0].Int), row[1].Text, static_cast<std::int32_t>(row[2].Int));
    }
    fTagList.DeleteMarkForDelete();
  }
  // Also reached when the reply was not valid, so those waiting for tags are told and go on with
  // the list as it stands.
  fTagsReady = true;
  // Count is read anew on each pass, so a handler that unregisters itself does not leave the index
  // past the end.
  for (std::size_t i = 0; i < fChangedEvents.Count(); ++i)
    fChangedEvents.GetItem(i)(this);
}

void TGlyphwardenTagManager::TagManagerChanged() { RequestFullTagList(); }

// The first item's field decides for the whole list; the count test keeps Items(0) off an empty
// one.
void TGlyphwardenTagManager::UserDataChanged(const TChangeNotificationList& aChanges) {
  if (aChanges.Count() > 0 && aChanges.Items(0).Field() == nfTags)
    RequestFullTagList();
}

void TGlyphwardenTagManager::GetTagListFull(TTagList& aTarget) const {
  aTarget.Clear();
  for (std::size_t i = 0; i < fTagList.Count(); ++i)
    aTarget.Add(TTagListEntry::CreateFrom(fTagList.Items(i)));
}

void TGlyphwardenTagManager::GetTagListUsed(TTagList& aTarget) const {
  aTarget.Clear();
  for (std::size_t i = 0; i < fTagList.Count(); ++i)
    if (fTagList.Items(i).Count > 0)
      aTarget.Add(TTagListEntry::CreateFrom(fTagList.Items(i)));
}

// aTags goes in as comma-separated ids and comes out as text: "3,7" first fills aIds with 3 and 7.
// aIds is cleared before the test, so empty input returns false with an empty list.
bool TGlyphwardenTagManager::IdsToStrings(std::string& aTags, TCardinalList& aIds) const {
  aIds.clear();
  if (aTags.empty())
    return false;
  aIds.FromCommaSeparated(aTags);
  return IdsToStringsEx(aTags, aIds);
}

bool TGlyphwardenTagManager::IdsToStringsEx(std::string& aTags, const TCardinalList& aIds) const {
  return fTagList.GetStringFromTagIds(aIds, aTags);
}

// Trimmed as in TagIsValid, so blanks around a name do not hide an existing tag.
bool TGlyphwardenTagManager::TagExists(std::string_view aName) const {
  return fTagList.FindByName(Trim(aName)) != nullptr;
}

// The first rule that fails gives the message, and the empty test must stay first because front()
// needs a character. A refusal opens a message box, so this does not suit silent checks.
bool TGlyphwardenTagManager::TagIsValid(const std::string& aName) const {
  const std::string_view trimmed = Trim(aName);
  std::string error;
  if (trimmed.empty())
    error = "An empty tag name is not allowed.";
  else if (trimmed.front() == '-')
    error = "A tag may not start with a \"-\".";
  else if (aName.find(',') != std::string::npos)
    error = "\"" + aName + "\" is not a valid tag name.";
  else if (TagExists(aName))
    error = "\"" + aName + "\" already exists, please choose a different name.";
  if (error.empty())
    return true;
  ShowMessageBox(error, TMessageIcon::Error);
  return false;
}

} // namespace qv::desktop
