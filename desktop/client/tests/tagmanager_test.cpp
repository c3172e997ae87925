// The tag manager client against the real service: tags added, renamed,
// merged and deleted are the catalogue's, the module's list follows every
// reply keeping the entry objects of tags that stay (but not a list that
// answers an older request than the one shown), tags typed as text reach
// the fonts, and tag names are checked before they are sent.
#include "client_host.h"
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/tagmanager.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/client/utils/shellservices.h"

#include "foundation/oop/patterns/singleton.h"
#include "foundation/utils/initializer.h"
#include "foundation/utils/serialization.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace qv::desktop {
namespace {
namespace tagmanager_test {

using testing::ClientHost;
using testing::Catalogue;
using testing::Units;
using testing::ServiceProgram;
using testing::SpinUntil;

// Records the message boxes the module shows.
struct RecordingShell final : IShellServices {
  // The shell is installed for exactly as long as this object lives. The destructor puts back
  // null, so the module is never left with a pointer to a local that is gone.
  RecordingShell() { SetShellServices(this); }
  void ShowOptions(const std::string&) override {}
  ~RecordingShell() { SetShellServices(nullptr); }
  void ShowMessageBox(const std::string& aText, TMessageIcon aIcon) override {
    Boxes.push_back(aText);
    Icons.push_back(aIcon);
  }
  void RunAction(const std::string&) override {}
  std::vector<std::string> Boxes;
  std::vector<TMessageIcon> Icons;
};

// Counts the manager's change reports. Tests compare it with a value read earlier or with an exact
// total, so a report too many shows as well as one too few.
struct ChangeCounter {
  int count = 0;
  void Changed(TGlyphwardenTagManager*) { ++count; }
};

std::string ListText(const TTagList& aList) {
  std::string text;
  for (std::size_t i = 0; i < aList.Count(); ++i)
    text += std::to_string(aList.Items(i).TagId) + "|" + aList.Items(i).Name + "\n";
  return text;
}

// Gives the rows as Catalogue prints them, "id|name" and a newline, sorted by id to match "order
// by id". The list's own order does not matter to these comparisons.
std::string SortedListText(const TGlyphwardenTagManager& aTags) {
  std::vector<std::pair<std::uint32_t, std::string>> rows;
  for (std::size_t i = 0; i < aTags.TagList().Count(); ++i)
    rows.emplace_back(aTags.TagList().Items(i).TagId, aTags.TagList().Items(i).Name);
  std::sort(rows.begin(), rows.end());
  std::string text;
  for (const auto& [id, name] : rows)
    text += std::to_string(id) + "|" + name + "\n";
  return text;
}

class TagManagerTest : public ::testing::Test {
protected:
  // The order counts: the tag manager takes a reference to the notifier, and both modules are in
  // the list before the host is built on it and connects. The last wait ensures that a test starts
  // with the first tag list already shown.
  void SetUp() override {
    ASSERT_TRUE(fService.Start());
    fNotifier = fModules.Add(std::make_unique<TGlyphwardenChangeNotifier>());
    fTags = fModules.Add(std::make_unique<TGlyphwardenTagManager>(*fNotifier));
    fTags->AddChangeNotifier(TTagManagerChangedEventHandler::Of<&ChangeCounter::Changed>(&fChanges));
    fHost = std::make_unique<ClientHost>(fModules);
    ASSERT_TRUE(fHost->Connect());
    ASSERT_TRUE(fModules.TakeFailures().empty());
    ASSERT_TRUE(SpinUntil([&] { return fTags->TagsReady(); }));
  }
  // The host is missing when SetUp stopped early, for instance because the service did not start.
  void TearDown() override {
    if (fHost)
      fHost->Disconnect();
  }
  // Waits for the reply of the request just sent.
  void WaitReply() {
    // The count is read here, after the request was sent, so call this directly after the request
    // and before the loop turns again. Otherwise the awaited change may already be counted and the
    // wait runs out.
    const int before = fChanges.count;
    ASSERT_TRUE(SpinUntil([&] { return fChanges.count > before && fTags->PendingRequests() == 0; }));
  }
  // An unknown name records a failure and gives 0, so the test goes on to its next check instead
  // of reading through a null pointer.
  std::uint32_t IdOf(const std::string& aName) {
    TTagListEntry* entry = fTags->TagList().FindByName(aName);
    EXPECT_NE(entry, nullptr) << aName;
    return entry == nullptr ? 0 : entry->TagId;
  }

  // Members are destroyed in reverse order: the host goes first, while the modules and the service
  // it works with still exist, and the GUI hook goes last.
  TGuiSynchronizeHook fHook;
  Units fUnits;
  ServiceProgram fService;
  TGlyphwardenClientModuleList fModules;
  TGlyphwardenChangeNotifier* fNotifier = nullptr;
  TGlyphwardenTagManager* fTags = nullptr;
  ChangeCounter fChanges;
  std::unique_ptr<ClientHost> fHost;
};

TEST_F(TagManagerTest, AddRenameMergeDeleteFollowTheCatalogueAndKeepEntries) {
  for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"}) {
    fTags->TagAddNew(name);
    WaitReply();
  }
  EXPECT_EQ(SortedListText(*fTags), Catalogue("select id, name from tags order by id"));
  // The pointer itself is kept, because the checks below compare addresses: Beta's entry must
  // survive the rename, the merge and the deletion of other tags.
  TTagListEntry* beta = fTags->TagList().FindByName("beta");
  ASSERT_NE(beta, nullptr);
  const std::uint32_t betaId = beta->TagId;

  fTags->TagRename(betaId, "Bravo");
  WaitReply();
  EXPECT_EQ(fTags->TagList().GetItemByTagId(betaId), beta);  // the same entry object
  EXPECT_EQ(beta->Name, "Bravo");

  // Alpha is put in first and is the tag still listed after the merge; Gamma is gone.
  TCardinalList merge;
  merge.Add(IdOf("Alpha"));
  merge.Add(IdOf("Gamma"));
  fTags->TagMerge(merge);
  WaitReply();
  EXPECT_EQ(fTags->TagList().FindByName("Gamma"), nullptr);
  EXPECT_NE(fTags->TagList().FindByName("Alpha"), nullptr);

  int invalidated = 0;
  struct Invalidate {
    int* count;
    void Run() { ++*count; }
  } invalidate{&invalidated};
  // Set only now, after the adds, the rename and the merge, so the count of exactly 1 belongs to
  // the deletion.
  fTags->SetInvalidateTagsEvent(TMethod<>::Of<&Invalidate::Run>(&invalidate));
  TCardinalList drop;
  drop.Add(IdOf("Delta"));
  fTags->TagDelete(drop);
  WaitReply();
  // Waited for separately, because WaitReply watches the change reports and pending requests but
  // not this event.
  ASSERT_TRUE(SpinUntil([&] { return invalidated == 1; }));
  EXPECT_EQ(fTags->TagList().FindByName("Delta"), nullptr);
  EXPECT_EQ(SortedListText(*fTags), Catalogue("select id, name from tags order by id"));
  EXPECT_EQ(fTags->TagList().GetItemByTagId(betaId), beta);

  // Copies for a panel: the full list, and the list of used tags (none).
  TTagList copy;
  fTags->GetTagListFull(copy);
  EXPECT_EQ(ListText(copy), ListText(fTags->TagList()));
  // Equal text but different addresses: the copy owns entries of its own, so a panel can change
  // them without touching the module's list.
  EXPECT_NE(&copy.Items(0), &fTags->TagList().Items(0));
  fTags->GetTagListUsed(copy);
  EXPECT_EQ(copy.Count(), 0u);

  // The same string carries ids in and names out: "<id>,99999" becomes "Bravo". The result true
  // tells that some id had no tag, yet both ids are kept in the list.
  std::string text = std::to_string(betaId) + ",99999";
  TCardinalList ids;
  EXPECT_TRUE(fTags->IdsToStrings(text, ids));  // 99999 has no tag
  EXPECT_EQ(text, "Bravo");
  EXPECT_EQ(ids.size(), 2u);
}

TEST_F(TagManagerTest, TagsTypedAsTextReachTheFontsAndTheListReloads) {
  std::vector<std::uint32_t> fonts;
  for (const char* name : {"A", "B", "C"}) {
    // The fonts are written straight into the catalogue. last_insert_rowid() ties each data row to
    // the font row inserted just before it in the same call.
    Catalogue(std::string("insert into fonts (collection_id) values (1); insert into fonts_data (font_id, fullfontname, "
                          "signature2, original_size, modified, file_index) values (last_insert_rowid(), '") +
              name + "', 0, 0, 0, 0);");
  }
  const std::string idText = Catalogue("select id from fonts order by id desc limit 3");
  TCardinalList fontIds;
  // Each row ends in a newline, and the loop relies on it: in "12\n11\n10\n" the first end is 2
  // and the next start 3, until the start reaches the size of the text.
  for (std::size_t at = 0; at < idText.size();) {
    const std::size_t end = idText.find('\n', at);
    fontIds.Add(static_cast<std::uint32_t>(std::stoul(idText.substr(at, end - at))));
    at = end + 1;
  }
  ASSERT_EQ(fontIds.size(), 3u);
  // Read before sending, so that even a very early reload counts as a change.
  const int before = fChanges.count;
  // Three pieces but two tags: the blanks around "sans" are dropped, and SERIF is the same tag as
  // Serif.
  fTags->TagFontsAdd(fontIds, std::string("Serif, sans ,SERIF"));
  // One-way: the change notifier's user data event reloads the list.
  ASSERT_TRUE(SpinUntil([&] {
    // A change alone would not do, since a list might be loaded before all the fonts are tagged.
    // The count of 3 shows that this one is complete.
    const TTagListEntry* sans = fTags->TagList().FindByName("SANS");
    return fChanges.count > before && sans != nullptr && sans->Count == 3;
  }));
  // Two different tags on three fonts each make 2 * 3 = 6 rows; a second Serif would have given 3
  // and 9.
  EXPECT_EQ(Catalogue("select count(distinct tag_id), count(*) from tags_fonts"), "2|6\n");
  EXPECT_EQ(fTags->TagList().FindByName("serif")->Count, 3);
  EXPECT_EQ(SortedListText(*fTags), Catalogue("select id, name from tags order by id"));
  TTagList used;
  fTags->GetTagListUsed(used);
  EXPECT_EQ(used.Count(), 2u);

  // RateFonts leaves the caller's list as it was.
  const TCardinalList kept = fontIds;
  fTags->RateFonts(fontIds, 4);
  EXPECT_EQ(fontIds, kept);
  const std::string expected = "4\n4\n4\n";
  // Rating has no reply to wait for, so the catalogue is polled until all three rows show the new
  // value.
  EXPECT_TRUE(SpinUntil([&] { return Catalogue("select rating from fonts_userdata order by font_id desc limit 3") == expected; }))
      << Catalogue("select rating from fonts_userdata order by font_id desc limit 3");
}

TEST_F(TagManagerTest, TagIsValidShowsOneTextPerRefusal) {
  fTags->TagAddNew("Script");
  WaitReply();
  // Made after the tag was added, so only boxes from the checks below are recorded. The tag Script
  // is there for the duplicate case.
  RecordingShell shell;
  struct Case {
    const char* name;
    const char* box;
  };
  // Names are judged without their outer blanks: " -Bold" fails for its dash and " script "
  // matches Script, while the box still quotes the name as typed. A comma is refused because it
  // separates tags in typed text. A null box means the name is accepted.
  const Case cases[] = {
      {" \t ", "An empty tag name is not allowed."},
      {" -Bold", "A tag may not start with a \"-\"."},
      {"Sans,Serif", "\"Sans,Serif\" is not a valid tag name."},
      {" script ", "\" script \" already exists, please choose a different name."},
      {"Blackletter Titling", nullptr},
  };
  for (const Case& c : cases) {
    // Cleared for each name, so the comparison demands exactly one box per refusal and none for
    // the accepted name.
    shell.Boxes.clear();
    EXPECT_EQ(fTags->TagIsValid(c.name), c.box == nullptr) << c.name;
    if (c.box == nullptr) {
      EXPECT_TRUE(shell.Boxes.empty());
    } else {
      EXPECT_EQ(shell.Boxes, std::vector<std::string>{c.box});
    }
  }
  // Icons is not cleared in the loop, and the accepted name adds nothing, so the last icon is that
  // of the duplicate name.
  EXPECT_EQ(shell.Icons.back(), TMessageIcon::Error);
}

// The real client's user data feature with every reply held until the test
// hands it on, in the order the test chooses and from a thread of its own,
// as the library's workers may.
class HeldUserData final : public fontlib::IFontLibUserDataManager {
public:
  explicit HeldUserData(fontlib::IFontLibUserDataManager* aReal) : fReal(aReal) {}
  // Gives back the reference that came with the pointer from IGetInterface.
  ~HeldUserData() { fReal->_Release(); }

  // Delivered replies are counted too, as Deliver leaves them in the list. The count therefore
  // only grows, and an index keeps meaning the same request.
  std::size_t Held() {
    std::lock_guard guard(fLock);
    return fReplies.size();
  }
  // Hands on the reply to the aIndex-th request sent, on another thread, and
  // turns the GUI thread's loop until it was delivered.
  void Deliver(std::size_t aIndex) {
    Reply reply;
    {
      std::lock_guard guard(fLock);
      // The reply is copied so that the lock can be let go before the callback runs. A callback
      // that sends a new request comes back into Keep, which takes the same lock, and Hold may
      // move the list's elements meanwhile.
      reply = fReplies.at(aIndex);
    }
    bool done = false;
    std::thread worker([&] {
      reply.CallBack(reply.UserData, reply.Id, reply.Data.data(), static_cast<std::uint32_t>(reply.Data.size()));
      std::lock_guard guard(fLock);
      done = true;
    });
    // Joining straight away would block the GUI thread, and a callback that waits for that thread
    // would never return. The loop is turned until the worker says it is done; the join then only
    // collects it.
    EXPECT_TRUE(SpinUntil([&] {
      std::lock_guard guard(fLock);
      return done;
    }));
    worker.join();
  }

  std::int32_t QueryInterface(const fontlib::TGUID& aIID, void** aObj) override {
    return fReal->QueryInterface(aIID, aObj);
  }
  // Fixed counts: the HeldClient owns this object through a unique_ptr, so a module's releases
  // must not delete it.
  std::int32_t _AddRef() override { return 2; }
  std::int32_t _Release() override { return 1; }
  // Calls without a callback have no reply to hold and go straight to the real feature.
  void INoteFonts(const void* aData, std::uint32_t aSize) override { fReal->INoteFonts(aData, aSize); }
  void IRateFont(std::uint32_t aFontId, std::int32_t aRating) override { fReal->IRateFont(aFontId, aRating); }
  void IRateFonts(const void* aData, std::uint32_t aSize) override { fReal->IRateFonts(aData, aSize); }
  void IRandomRatings() override { fReal->IRandomRatings(); }
  void ITagFontsSet(const void* aData, std::uint32_t aSize) override { fReal->ITagFontsSet(aData, aSize); }
  void ITagFontsAdd(const void* aData, std::uint32_t aSize) override { fReal->ITagFontsAdd(aData, aSize); }
  void ITagFontsDel(const void* aData, std::uint32_t aSize) override { fReal->ITagFontsDel(aData, aSize); }
  // Keep comes before the real call, because the reply may reach Hold on another thread before
  // that call returns. The real request id is passed back, so the module can match the held reply
  // to its request. The other methods that take a callback work the same way.
  std::uint32_t IRequestTagList(fontlib::TFontLibRequestCallback aCallBack, void* aUserData) override {
    Keep(aCallBack, aUserData);
    return fReal->IRequestTagList(&Hold, this);
  }
  std::uint32_t IRequestFullTagList(fontlib::TFontLibRequestCallback aCallBack, void* aUserData) override {
    Keep(aCallBack, aUserData);
    return fReal->IRequestFullTagList(&Hold, this);
  }
  std::uint32_t ITagDelete(fontlib::TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                           std::uint32_t aSize) override {
    Keep(aCallBack, aUserData);
    return fReal->ITagDelete(&Hold, this, aData, aSize);
  }
  std::uint32_t ITagRename(fontlib::TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                           std::uint32_t aSize) override {
    Keep(aCallBack, aUserData);
    return fReal->ITagRename(&Hold, this, aData, aSize);
  }
  std::uint32_t ITagCleanUnused(fontlib::TFontLibRequestCallback aCallBack, void* aUserData) override {
    Keep(aCallBack, aUserData);
    return fReal->ITagCleanUnused(&Hold, this);
  }
  std::uint32_t ITagAddNew(fontlib::TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                           std::uint32_t aSize) override {
    Keep(aCallBack, aUserData);
    return fReal->ITagAddNew(&Hold, this, aData, aSize);
  }
  std::uint32_t ITagMerge(fontlib::TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                          std::uint32_t aSize) override {
    Keep(aCallBack, aUserData);
    return fReal->ITagMerge(&Hold, this, aData, aSize);
  }
  void ITagFontsSetById(const void* aData, std::uint32_t aSize) override { fReal->ITagFontsSetById(aData, aSize); }
  void ITagFontsAddById(const void* aData, std::uint32_t aSize) override { fReal->ITagFontsAddById(aData, aSize); }
  void ITagFontsDelById(const void* aData, std::uint32_t aSize) override { fReal->ITagFontsDelById(aData, aSize); }
  void IDataExport(const void* aData, std::uint32_t aSize) override { fReal->IDataExport(aData, aSize); }
  void IDataImport(const void* aData, std::uint32_t aSize) override { fReal->IDataImport(aData, aSize); }

private:
  // Data is a copy of the bytes, since the reply is handed on long after Hold, which received the
  // buffer, has returned.
  struct Reply {
    fontlib::TFontLibRequestCallback CallBack = nullptr;
    void* UserData = nullptr;
    std::uint32_t Id = 0;
    std::string Data;
  };
  // There is one slot, not one per request: a later request overwrites the callback and user data.
  // Requests under way at the same time must therefore share both, as those of a single tag
  // manager do here.
  void Keep(fontlib::TFontLibRequestCallback aCallBack, void* aUserData) {
    std::lock_guard guard(fLock);
    fCallBack = aCallBack;
    fUserData = aUserData;
  }
  // Static, because the client takes a plain function pointer; the object comes back as the user
  // data.
  static void Hold(void* aSelf, std::uint32_t aRequestId, const void* aData, std::uint32_t aSize) {
    auto* self = static_cast<HeldUserData*>(aSelf);
    std::lock_guard guard(self->fLock);
    self->fReplies.push_back({self->fCallBack, self->fUserData, aRequestId,
                              std::string(static_cast<const char*>(aData), aSize)});
    // Replies may arrive in any order. Sorting by id, which grows with each request, makes index 0
    // the first request sent whichever reply came first.
    std::sort(self->fReplies.begin(), self->fReplies.end(),
              [](const Reply& a, const Reply& b) { return a.Id < b.Id; });
  }

  fontlib::IFontLibUserDataManager* fReal;
  std::mutex fLock;
  fontlib::TFontLibRequestCallback fCallBack = nullptr;
  void* fUserData = nullptr;
  std::vector<Reply> fReplies;  // in the order of the requests
};

// The real client with its user data feature held.
class HeldClient final : public fontlib::IQVLMXClient {
public:
  // The pointer is only borrowed, so the host it came from must outlive this object.
  explicit HeldClient(fontlib::IQVLMXClient* aReal) : fReal(aReal) {}
  std::int32_t QueryInterface(const fontlib::TGUID& aIID, void** aObj) override {
    return fReal->QueryInterface(aIID, aObj);
  }
  std::int32_t _AddRef() override { return 2; }
  std::int32_t _Release() override { return 1; }
  std::int32_t IGetInterface(fontlib::TGUID aFeature, fontlib::IInterface** aIntf) override {
    if (aFeature != fontlib::kFeatureUserDataManager)
      return fReal->IGetInterface(aFeature, aIntf);
    // The wrapper is made at the first request for the feature and reused, so the module and the
    // test look at the same held replies. If the real client has no such feature, 0 is returned
    // and no wrapper is made.
    if (!fUserData) {
      fontlib::IInterface* real = nullptr;
      if (fReal->IGetInterface(aFeature, &real) == 0 || real == nullptr)
        return 0;
      fUserData = std::make_unique<HeldUserData>(static_cast<fontlib::IFontLibUserDataManager*>(real));
    }
    *aIntf = fUserData.get();
    return 1;
  }
  std::int32_t IHasInterface(fontlib::TGUID aFeature) override { return fReal->IHasInterface(aFeature); }
  std::int32_t IConnect() override { return fReal->IConnect(); }
  std::int32_t IDisconnect(fontlib::TThunkMethod aMethod, std::uintptr_t aUserData) override {
    return fReal->IDisconnect(aMethod, aUserData);
  }
  void IForceCrash() override { fReal->IForceCrash(); }
  // Valid only once the feature has been asked for successfully; before that there is no wrapper
  // to refer to.
  HeldUserData& UserData() { return *fUserData; }

private:
  fontlib::IQVLMXClient* fReal;
  std::unique_ptr<HeldUserData> fUserData;
};

// Replies handed over out of order: the list that answers the newest request
// stays, whatever arrives after it.
TEST(TagManagerModule, AListAnsweringAnOlderRequestThanTheOneShownIsDropped) {
  TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  // The host gets no modules, so the tag manager built below is the only one sending requests, and
  // the reply indexes can be foretold.
  TGlyphwardenClientModuleList none;
  ClientHost host(none);
  ASSERT_TRUE(host.Connect());
  HeldClient client(host.Interface());
  // A change notifier of its own that never reports: no reload comes between.
  TGlyphwardenChangeNotifier quiet;
  ChangeCounter changes;
  {
    // The inner scope destroys the manager while the counter, the notifier and the client it
    // refers to are still there.
    TGlyphwardenTagManager tags(quiet);
    tags.AddChangeNotifier(TTagManagerChangedEventHandler::Of<&ChangeCounter::Changed>(&changes));
    tags.Load(&client);
    tags.Start();
    HeldUserData& held = client.UserData();
    // Index 0 is the list the manager asks for by itself when it starts.
    ASSERT_TRUE(SpinUntil([&] { return held.Held() == 1; }));
    held.Deliver(0);
    ASSERT_TRUE(tags.TagsReady());
    // The catalogue may hold tags from the beginning, so later counts are compared relative to
    // this one.
    const std::size_t builtIn = tags.TagList().Count();

    tags.TagAddNew("Alpha");
    tags.TagAddNew("Beta");
    // Three replies: the delivered first list plus the two adds.
    ASSERT_TRUE(SpinUntil([&] { return held.Held() == 3; }));
    // Index 2 is the answer to Beta's add. The service handled Alpha first, so this list holds
    // both tags, and it is the second change after the first list.
    held.Deliver(2);
    EXPECT_EQ(tags.TagList().Count(), builtIn + 2);
    EXPECT_EQ(changes.count, 2);
    // The answer to Alpha's add, without Beta, comes last: nothing changes.
    held.Deliver(1);
    EXPECT_NE(tags.TagList().FindByName("Beta"), nullptr);
    EXPECT_EQ(SortedListText(tags), Catalogue("select id, name from tags order by id"));
    EXPECT_EQ(changes.count, 2);
    // The dropped list still counts as an answer; otherwise the manager would wait for it for
    // good.
    EXPECT_EQ(tags.PendingRequests(), 0u);

    // A newer request's list is shown again.
    tags.TagRename(tags.TagList().FindByName("Beta")->TagId, "Bravo");
    ASSERT_TRUE(SpinUntil([&] { return held.Held() == 4; }));
    // Index 3 is the rename, newer than the list on show, so it is taken and the count goes from 2
    // to 3. This shows that dropping one old list does not block later ones.
    held.Deliver(3);
    EXPECT_NE(tags.TagList().FindByName("Bravo"), nullptr);
    EXPECT_EQ(changes.count, 3);
    // Stop and Unload undo Start and Load in reverse order, before the manager is destroyed.
    tags.Stop();
    tags.Unload();
  }
}

TEST(TagManagerModule, UnboundItRaisesItsOwnClassAndSendsNothing) {
  TGlyphwardenChangeNotifier notifier;
  TGlyphwardenTagManager tags(notifier);
  // A null client is refused with the module's own exception class and leaves the manager unbound,
  // the state the calls below need.
  EXPECT_THROW(tags.Load(nullptr), EGlyphwardenTagManagerException);
  // Unbound: requests and changes send nothing and fail nothing.
  TCardinalList fonts;
  tags.RateFonts(fonts, 3);
  tags.TagAddNew("x");
  // A request that was never sent must not be counted, or a wait for zero pending requests would
  // never end.
  EXPECT_EQ(tags.PendingRequests(), 0u);
  EXPECT_TRUE(fonts.empty());
}

} // namespace tagmanager_test
} // namespace
} // namespace qv::desktop
