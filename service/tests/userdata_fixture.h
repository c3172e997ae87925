/*
 * Starts a service inside the test process on an emptied data folder and lets tests look at it
 * from three sides: the manager modules directly, the catalogue through a separate SQL connection,
 * and the announcements as lines of text. SetUp prepares the units, starts the service, attaches
 * the recorder and opens the connection; TearDown lets go of them before the units are finalised.
 * The recorded lines are shared between the broadcasting code and the test, so a mutex guards
 * them, and taking them empties the record.
 */
#pragma once
// A running service in this process with the user data and group manager
// modules (and, when asked, the pipe server with their nodes), a catalogue
// filled by the tests with SQL, and a recorder of what the modules announce.
#include "foundation/lists/cardinallist.h"
#include "service/connectors/pipeserver.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/groupmanager.h"
#include "service/lettermill/userdatamanager.h"
#include "service/pipenodes/groupmanager.h"
#include "service/pipenodes/userdatamanager.h"
#include "protocol/tanglewood/changenotifier.h"
#include "service/tests/vault_fixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace qv::testing {

// Every announcement as a line: "user 3:tags=1, 11|4:tags=..." per user data
// broadcast, "group 0>7", "tags".
class TChangeRecorder {
public:
  // The recorder keeps a plain pointer to the notifier and registers handlers bound to itself, so
  // it has to be detached while both still exist.
  void Attach(TChangeNotifier& aNotifier) {
    fNotifier = &aNotifier;
    aNotifier.AddUserDataChangeNotifier(TUserDataChangedEvent::Of<&TChangeRecorder::UserData>(this));
    aNotifier.AddGroupChangeNotifier(TGroupChangedEvent::Of<&TChangeRecorder::Group>(this));
    aNotifier.AddTagManagerChangedNotifier(TTagManagerChangedEvent::Of<&TChangeRecorder::TagManager>(this));
  }
  void Detach() {
    // Makes a second call, or one without an earlier Attach, harmless. TearDown relies on this
    // when the service did not start.
    if (!fNotifier)
      return;
    fNotifier->RemoveUserDataChangeNotifier(TUserDataChangedEvent::Of<&TChangeRecorder::UserData>(this));
    fNotifier->RemoveGroupChangeNotifier(TGroupChangedEvent::Of<&TChangeRecorder::Group>(this));
    fNotifier->RemoveTagManagerChangedNotifier(TTagManagerChangedEvent::Of<&TChangeRecorder::TagManager>(this));
    fNotifier = nullptr;
  }
  std::vector<std::string> Take() {
    std::lock_guard guard(fLock);
    // Handing out the lines also clears them, so each call returns only what was announced since
    // the previous one.
    return std::exchange(fEvents, {});
  }

  // A rating of 5 for font 4 becomes "4:rating=5". A field without a text of its own is shown by
  // its number, so it still appears in the record.
  static std::string Describe(const TChangeNotification& aChange) {
    std::string text = std::to_string(aChange.FontId()) + ":";
    switch (aChange.Field()) {
      case nfTags: return text + "tags=" + aChange.Tags();
      case nfComment: return text + "note=" + aChange.Comment();
      case nfRating: return text + "rating=" + std::to_string(aChange.Rating());
      case nfGrouped: return text + "grouped";
      default: return text + "field " + std::to_string(aChange.Field());
    }
  }

private:
  void UserData(const TChangeNotificationList& aChanges) {
    std::string line = "user ";
    // One broadcast makes one line however many records it has, joined by "|": three fonts give
    // two bars, which tests can count.
    for (std::size_t i = 0; i < aChanges.Count(); ++i)
      line += (i ? "|" : "") + Describe(aChanges.Items(i));
    Note(line);
  }
  void Group(uint32_t aSource, uint32_t aDest) { Note("group " + std::to_string(aSource) + ">" + std::to_string(aDest)); }
  void TagManager() { Note("tags"); }
  void Note(std::string aLine) {
    std::lock_guard guard(fLock);
    fEvents.push_back(std::move(aLine));
  }

  TChangeNotifier* fNotifier = nullptr;
  std::mutex fLock;
  std::vector<std::string> fEvents;
};

// Rows that break the group tree, each with what is wrong; empty for a
// sound tree.
constexpr const char* kTreeCheck =
    "SELECT 'inverted ' || id FROM groups WHERE tree_l >= tree_r "
    "UNION ALL SELECT 'shared bound ' || b FROM (SELECT tree_l AS b FROM groups UNION ALL SELECT tree_r FROM groups) "
    "GROUP BY b HAVING count(*) > 1 "
    "UNION ALL SELECT 'overlap ' || A.id || '/' || B.id FROM groups A, groups B "
    "WHERE A.tree_l < B.tree_l AND B.tree_l < A.tree_r AND A.tree_r < B.tree_r "
    "UNION ALL SELECT 'span ' || min(tree_l) || '..' || max(tree_r) || ' of ' || count(*) FROM groups "
    "HAVING min(tree_l) <> 0 OR max(tree_r) <> 2 * count(*) - 1 "
    "UNION ALL SELECT 'root ' || tree_l || ',' || tree_r FROM groups WHERE id = 0 AND tree_l <> 0 "
    "UNION ALL SELECT 'parent of ' || G.id FROM groups G WHERE G.id <> 0 AND G.parent_id IS NOT "
    "(SELECT P.id FROM groups P WHERE P.tree_l < G.tree_l AND P.tree_r > G.tree_r ORDER BY P.tree_l DESC LIMIT 1)";

// Each test gets its own service and catalogue. Derived fixtures extend SetUp by calling this one
// first.
class CatalogueServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureSQLite();
    // Has to happen before the service starts, or fonts, tags and groups of an earlier test would
    // show up in this one.
    std::filesystem::remove_all(
        std::filesystem::path(ServiceFolder(TServiceFolder::sfData)).parent_path().parent_path());
    LettermillMainUnit(ieInitialize);
    LettermillSettingsUnit(ieInitialize);
    TAbstractLettermillModule::Register<TChangeNotifier>();
    LettermillUserdataManagerUnit(ieInitialize);
    LettermillGroupManagerUnit(ieInitialize);
    if (WithPipe()) {
      PipeServerConnectorUnit(ieInitialize);
      PipeNodesUserdataManagerUnit(ieInitialize);
      PipeNodesGroupManagerUnit(ieInitialize);
    }
    SetDatabaseCheckProc(nullptr);
    fService = std::make_unique<RunningService>();
    // A fatal failure here leaves only SetUp: the test body is skipped but TearDown still runs,
    // with the recorder unattached and no connection. That is why TearDown checks its pointers.
    ASSERT_TRUE(fService->Started());
    fRecorder.Attach(fService->Instance().GetModule<TChangeNotifier>());
    fConn = TMainDBMgr::NewConnection("test");
  }
  void TearDown() override {
    // The notifier belongs to the running service, so the recorder is detached before the service
    // is destroyed. A test that resets fService itself must detach first, because this step is
    // then skipped.
    if (fService)
      fRecorder.Detach();
    if (fConn)
      fConn->Disconnect();
    fConn.reset();
    fService.reset();
    TWatchDog::Disarm();
    if (WithPipe())
      PipeServerConnectorUnit(ieFinalize);
    LettermillMainUnit(ieFinalize);
  }
  // Asked in SetUp and again in TearDown, so an override must give the same answer both times.
  virtual bool WithPipe() const { return false; }

  TUserdataManager& Userdata() { return fService->Instance().GetModule<TUserdataManager>(); }
  TGroupManager& Groups() { return fService->Instance().GetModule<TGroupManager>(); }

  void Exec(const std::string& aSQL) {
    // A failure ends only this helper, not the calling test, which goes on with the failure
    // recorded.
    ASSERT_TRUE(fConn->Query(std::string_view(aSQL))) << aSQL << ": " << fConn->GetLastError();
  }
  std::string Rows(const std::string& aSQL) { return testing::Rows(*fConn, aSQL); }

  // A catalogued face with the values the exchange file names it by.
  uint32_t InsertFont(const std::string& aName, int64_t aSignature = 0, int64_t aSize = 0, int64_t aModified = 0,
                      int32_t aIndex = 0) {
    EXPECT_TRUE(fConn->Query(std::string_view("INSERT INTO fonts (collection_id) VALUES (1)"))) << fConn->GetLastError();
    // Read before the next insert, as it is the id of the fonts row just made and links the
    // fonts_data row to it.
    const auto id = static_cast<uint32_t>(fConn->LastInsertID());
    auto q = fConn->NewQuery();
    EXPECT_TRUE(q->Prepare(std::string_view("INSERT INTO fonts_data (font_id, fullfontname, signature2, original_size, "
                                            "modified, file_index) VALUES (?, ?, ?, ?, ?, ?)")));
    // The values are bound in column order, which is also the order of the parts of a UID:
    // InsertFont("A", 1, 2, 3, 0) is the font that "1-2-3-0" names. The chain stops at the first
    // bind that fails, so an incomplete row is never executed.
    EXPECT_TRUE(q->BindInt64(id) && q->BindText(std::string_view(aName)) && q->BindInt64(aSignature) &&
                q->BindInt64(aSize) && q->BindInt64(aModified) && q->BindInteger(aIndex) && q->Execute())
        << fConn->GetLastError();
    return id;
  }

  std::unique_ptr<RunningService> fService;
  std::unique_ptr<TSQLite3Connection> fConn;
  TChangeRecorder fRecorder;
};

inline TCardinalList Ids(std::initializer_list<uint32_t> aIds) { return TCardinalList(aIds); }

} // namespace qv::testing
