// The font list panel's commands on its selection against the real service
// on a copy of DejaVu and a Type 1 pair, the font operator bound through a
// recording client node that forwards to the real one: an install of three
// fonts is one smart install of exactly those, which the catalogue then has
// installed; a bulk operation the guard declines, and a Type 1 activation
// the user declines, send nothing; a rating from the list asks first and is
// stored; a copy pasted into another user group adds the fonts there, a
// group on a network share offers no paste; the delete dialog's choice
// reaches the operator with the shown group.
#include "desktop/client/tests/client_host.h"
#include "desktop/panels/tests/recording_client.h"
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/groupmanager.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/tagmanager.h"
#include "desktop/client/types/basicfontinfo.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/client/glyphwarden/tagmanager/taglist.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/panels/fontviews.h"
#include "platform/font_resources.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "protocol/tanglewood/changenotifier.h"
#include "testing/corpus.h"
#include "testing/fontconfig.h"
#include "testing/temp_root.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

namespace qv::desktop {
namespace {
namespace fontcommands_test {

namespace fs = std::filesystem;
using testing::Catalogue;
using testing::ClientHost;
using testing::ServiceProgram;
using testing::SpinUntil;
using testing::Units;
using namespace testing_recording;

// The program's side: questions answered as the test says and recorded, a
// clipboard of its own.
struct TestHost final : IFontViewHost {
  std::vector<std::string> Asked;  // "key|caption|question"
  bool AnswerYes = true;
  std::vector<std::pair<std::int32_t, TFontOperation>> Verified;
  bool VerifyAnswer = true;
  TFontOperation DeleteChoice = foDeleteFromAll;
  bool DeleteOk = true;
  std::vector<TGroupViewData> DeleteAsked;
  TCardinalList Clip;
  std::uint8_t ClipAction = 0;
  TGroupViewData ClipGroup;
  bool HasClip = false;

  bool ConfirmAction(const std::string& aKey, const std::string& aCaption, const std::string& aQuestion) override {
    Asked.push_back(aKey + "|" + aCaption + "|" + aQuestion);
    return AnswerYes;
  }
  bool VerifyFontOperation(std::int32_t aCount, TFontOperation aOperation) override {
    Verified.emplace_back(aCount, aOperation);
    return VerifyAnswer;
  }
  bool ChooseDeleteOperation(const TGroupViewData& aGroup, TFontOperation& aOperation) override {
    DeleteAsked.push_back(aGroup);
    if (DeleteOk)
      aOperation = DeleteChoice;
    return DeleteOk;
  }
  bool ChooseFontFile(const std::vector<std::string>&, std::string&) override { return false; }
  void ShowInFileManager(const std::string&) override {}
  void CopyGroupFonts(const TCardinalList& aFontIds) override {
    Clip = aFontIds;
    ClipAction = 2;
    ClipGroup = {};
    HasClip = true;
  }
  void CutGroupFonts(const TCardinalList& aFontIds, const TGroupViewData& aGroup) override {
    Clip = aFontIds;
    ClipAction = 1;
    ClipGroup = aGroup;
    HasClip = true;
  }
  void PasteGetGroupFonts(TCardinalList& aFontIds, std::uint8_t& aAction, TGroupViewData& aSource) override {
    aFontIds = Clip;
    aAction = ClipAction;
    aSource = ClipGroup;
  }
  bool HasGroupFonts() override { return HasClip; }
};

bool Loading(const TFontViewFrame& aFrame) { return aFrame.Caption().endsWith(" (loading...)"); }

// The ratings the service's change notifications carried, in their order,
// while it listens beside the list.
class RatingsSeen {
public:
  explicit RatingsSeen(TGlyphwardenChangeNotifier& aNotifier) : fNotifier(aNotifier) {
    fNotifier.AddUserDataChangeNotifier(TUserDataChangedEvent::Of<&RatingsSeen::Changed>(this));
  }
  ~RatingsSeen() { fNotifier.RemoveUserDataChangeNotifier(TUserDataChangedEvent::Of<&RatingsSeen::Changed>(this)); }
  RatingsSeen(const RatingsSeen&) = delete;
  RatingsSeen& operator=(const RatingsSeen&) = delete;

  bool Saw(std::uint32_t aFontId, std::int32_t aRating) const {
    return std::find(fSeen.begin(), fSeen.end(), std::make_pair(static_cast<std::int32_t>(aFontId), aRating)) !=
           fSeen.end();
  }

private:
  void Changed(const TChangeNotificationList& aChanges) {
    for (std::size_t i = 0; i < aChanges.Count(); ++i)
      if (aChanges.Items(i).Field() == nfRating)
        fSeen.emplace_back(aChanges.Items(i).FontId(), aChanges.Items(i).Rating());
  }

  TGlyphwardenChangeNotifier& fNotifier;
  std::vector<std::pair<std::int32_t, std::int32_t>> fSeen;
};

// Selects the list's font rows that aPick chooses; their font ids.
std::set<std::uint32_t> SelectFonts(TVirtualFontTreeView& aList, const std::function<bool(const TNodeInfo&)>& aPick) {
  QAbstractItemModel* model = aList.model();
  aList.selectionModel()->clearSelection();
  std::set<std::uint32_t> ids;
  std::vector<QModelIndex> parents{QModelIndex()};
  while (!parents.empty()) {
    const QModelIndex parent = parents.back();
    parents.pop_back();
    for (int row = 0; row < model->rowCount(parent); ++row) {
      const QModelIndex index = model->index(row, 0, parent);
      const TNodeInfo* node = aList.NodeData(index);
      if (node != nullptr && node->Kind == nkFont && node->Info != nullptr && aPick(*node)) {
        aList.selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        ids.insert(static_cast<std::uint32_t>(node->Info->FontId));
      }
      if (model->hasChildren(index))
        parents.push_back(index);
    }
  }
  return ids;
}

std::string Lines(const std::set<std::uint32_t>& aIds) {
  std::string text;
  for (std::uint32_t id : aIds)
    text += std::to_string(id) + "\n";
  return text;
}

class FontCommandsTest : public ::testing::Test {
protected:
  void SetUp() override {
    QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    QV_CORPUS_FILE(times, "texlive-fonts-recommended",
                   "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfb");
    fFolder = qv::testing::ScratchDir("commands");
    fs::copy(sans.parent_path(), fFolder / "dejavu", fs::copy_options::recursive);
    fs::create_directories(fFolder / "type1");
    fs::copy_file(times, fFolder / "type1" / "utmr8a.pfb");
    fs::copy_file(fs::path(times).replace_extension(".pfm"), fFolder / "type1" / "utmr8a.pfm");
    const fs::path sessionFonts = platform::SessionFontsDir(platform::CurrentSessionId());
    fs::create_directories(sessionFonts);
    qv::testing::UseFontconfigFolders({platform::FontsDir(), sessionFonts});

    ASSERT_TRUE(fService.Start());
    fSettings = fModules.Add(std::make_unique<TGlyphwardenSettings>());
    fLibrary = fModules.Add(std::make_unique<TGlyphwardenLibraryManager>());
    fNotifier = fModules.Add(std::make_unique<TGlyphwardenChangeNotifier>());
    fViews = fModules.Add(std::make_unique<TGlyphwardenViewGenerator>(fSettings));
    fTags = fModules.Add(std::make_unique<TGlyphwardenTagManager>(*fNotifier));
    fGroups = fModules.Add(std::make_unique<TGlyphwardenGroupManager>());
    fHost = std::make_unique<ClientHost>(fModules);
    ASSERT_TRUE(fHost->Connect());
    ASSERT_TRUE(fModules.TakeFailures().empty());
    ASSERT_TRUE(SpinUntil([&] { return fSettings->SettingsLoaded(); }));
    // The font operator through the recording node.
    fRecording = std::make_unique<RecordingClient>(fHost->Interface(), fJournal);
    fOperator = fOperatorModules.Add(std::make_unique<TGlyphwardenFontOperator>());
    fOperatorModules.Load(fRecording.get());
    fOperatorModules.Start();
    ASSERT_TRUE(fOperatorModules.TakeFailures().empty());

    const auto files = std::distance(fs::recursive_directory_iterator(fFolder), fs::recursive_directory_iterator());
    fLibrary->AddFolder(fFolder.string());
    // Every DejaVu file and the one Type 1 font of its pair.
    ASSERT_TRUE(SpinUntil(
        [&] { return Catalogue("select count(*) from fonts where available = 'Y'") == std::to_string(files - 3) + "\n"; },
        std::chrono::seconds(120)))
        << Catalogue("select count(*) from fonts where available = 'Y'") << " of " << files;

    TFontViewFrameContext context;
    context.ViewGenerator = fViews;
    context.Settings = fSettings;
    context.ChangeNotifier = fNotifier;
    context.FontOperator = fOperator;
    context.TagManager = fTags;
    context.GroupManager = fGroups;
    context.Host = &fTestHost;
    fFrame = std::make_unique<TFontViewFrame>(context);
    fFrame->resize(800, 600);
    fFrame->Loaded();
    fFrame->SetNamedView("Library", "%library%", true);
    ASSERT_TRUE(SpinUntil([&] { return !Loading(*fFrame) && fFrame->Treeview().FontCount() > 0; }));
  }
  void TearDown() override {
    fFrame.reset();
    fOperatorModules.Stop();
    fOperatorModules.Unload();
    if (fHost)
      fHost->Disconnect();
  }

  std::uint32_t AddGroup(const char* aName) {
    TGroupItem item;
    item.Name = aName;
    fGroups->AddGroup({}, 0, item);
    EXPECT_TRUE(SpinUntil([&] { return Catalogue(std::string("select count(*) from groups where name = '") + aName +
                                                 "'") == "1\n"; }));
    return static_cast<std::uint32_t>(
        std::stoul(Catalogue(std::string("select id from groups where name = '") + aName + "'")));
  }

  fs::path fFolder;
  TGuiSynchronizeHook fHook;
  Units fUnits;
  ServiceProgram fService;
  TGlyphwardenClientModuleList fModules;
  TGlyphwardenClientModuleList fOperatorModules;
  TGlyphwardenSettings* fSettings = nullptr;
  TGlyphwardenLibraryManager* fLibrary = nullptr;
  TGlyphwardenChangeNotifier* fNotifier = nullptr;
  TGlyphwardenViewGenerator* fViews = nullptr;
  TGlyphwardenTagManager* fTags = nullptr;
  TGlyphwardenGroupManager* fGroups = nullptr;
  TGlyphwardenFontOperator* fOperator = nullptr;
  std::unique_ptr<ClientHost> fHost;
  Journal fJournal;
  std::unique_ptr<RecordingClient> fRecording;
  TestHost fTestHost;
  std::unique_ptr<TFontViewFrame> fFrame;
};

TEST_F(FontCommandsTest, OperationsAskWhatTheyMustAndSendOneRequestForTheSelection) {
  TVirtualFontTreeView& list = fFrame->Treeview();
  const auto isType1 = [](const TNodeInfo& aNode) { return TBasicFontInfo(aNode).FontType() == ftPostScript; };

  // Three fonts: one smart install of exactly them, then installed.
  int picked = 0;
  const std::set<std::uint32_t> three =
      SelectFonts(list, [&](const TNodeInfo& aNode) { return !isType1(aNode) && picked++ < 3; });
  ASSERT_EQ(three.size(), 3u);
  fFrame->PerformSelectedFontsOperation(foInstall);
  // In the list's order, which the catalogue's need not be.
  std::vector<std::string> sent = fJournal.Take();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent.front(), "begin " + std::to_string(foInstallSmart));
  EXPECT_EQ(sent.back(), "end");
  std::set<std::uint32_t> sentIds;
  for (std::size_t i = 1; i + 1 < sent.size(); ++i) {
    ASSERT_EQ(sent[i].substr(0, 5), "font ");
    sentIds.insert(static_cast<std::uint32_t>(std::stoul(sent[i].substr(5))));
  }
  EXPECT_EQ(sentIds, three);
  ASSERT_EQ(fTestHost.Verified.size(), 1u);
  EXPECT_EQ(fTestHost.Verified[0], std::make_pair(std::int32_t{3}, foInstallSmart));
  EXPECT_TRUE(fTestHost.Asked.empty());
  EXPECT_TRUE(SpinUntil([&] { return Catalogue("select id from fonts where installed = 'Y' order by id") == Lines(three); },
                        std::chrono::seconds(60)))
      << Catalogue("select id from fonts where installed = 'Y' order by id");

  // 101 fonts: the guard asks, and its No sends nothing.
  fTestHost.VerifyAnswer = false;
  TCardinalList many;
  for (std::uint32_t id = 1; id <= 101; ++id)
    many.Add(id);
  fFrame->PerformSelectedFontsOperationEx(foLoad, many);
  ASSERT_EQ(fTestHost.Verified.size(), 2u);
  EXPECT_EQ(fTestHost.Verified[1], std::make_pair(std::int32_t{101}, foLoad));
  EXPECT_TRUE(fJournal.Take().empty());
  fTestHost.VerifyAnswer = true;

  // A Type 1 font: asked about its legacy format; No sends nothing.
  const std::set<std::uint32_t> type1 = SelectFonts(list, isType1);
  ASSERT_EQ(type1.size(), 1u);
  fTestHost.AnswerYes = false;
  fFrame->PerformSelectedFontsOperation(foInstall);
  fFrame->PerformSelectedFontsOperation(foLoadTemp);
  ASSERT_EQ(fTestHost.Asked.size(), 2u);
  EXPECT_EQ(fTestHost.Asked[0],
            "activatelegacy|Confirm install 1 fonts|You are about to install 1 Type 1 fonts. This font format is "
            "considered legacy, so if possible we recommend to use an alternative OpenType font. Do you still want "
            "to continue?");
  EXPECT_EQ(fTestHost.Asked[1].substr(0, 59), "activatelegacy|Confirm temporary load 1 fonts|You are about");
  EXPECT_TRUE(fJournal.Take().empty());
  // Uninstalling does not ask about the format.
  fTestHost.Asked.clear();
  fFrame->PerformSelectedFontsOperation(foUninstall);
  EXPECT_TRUE(fTestHost.Asked.empty());
  EXPECT_EQ(fJournal.Take(), (std::vector<std::string>{"begin " + std::to_string(foUninstall),
                                                        "font " + std::to_string(*type1.begin()), "end"}));
  fTestHost.AnswerYes = true;

  // A rating dragged to 60 in the list asks for three stars and is stored;
  // a declined one keeps the stars.
  const std::uint32_t rated = *three.begin();
  RatingsSeen ratings(*fNotifier);
  bool abort = true;
  list.OnFontRateChange(&list, static_cast<std::int32_t>(rated), 60, abort);
  EXPECT_FALSE(abort);
  ASSERT_EQ(fTestHost.Asked.size(), 1u);
  EXPECT_EQ(fTestHost.Asked[0], "changerating|Confirm change font rating|Are you sure you want to give this font a 3 "
                                "star rating?");
  EXPECT_TRUE(SpinUntil(
      [&] { return Catalogue("select rating from fonts_userdata where font_id = " + std::to_string(rated)) == "60\n"; }));
  fTestHost.AnswerYes = false;
  list.OnFontRateChange(&list, static_cast<std::int32_t>(rated), 0, abort);
  EXPECT_TRUE(abort);
  EXPECT_EQ(fTestHost.Asked.back(),
            "changerating|Confirm change font rating|Are you sure you want to remove the rating of this font?");
  fTestHost.AnswerYes = true;

  // The same by dragging the stars of a selected row in the list: out to
  // the right gives five stars, asked and stored; dragged out to the left
  // and declined, the row keeps its five.
  fFrame->show();
  SelectFonts(list, [&](const TNodeInfo& aNode) { return aNode.Info->FontId == static_cast<std::int32_t>(rated); });
  QModelIndex ratedRow;
  for (int row = 0; row < list.model()->rowCount() && !ratedRow.isValid(); ++row)
    if (list.NodeData(list.model()->index(row, 0))->Info->FontId == static_cast<std::int32_t>(rated))
      ratedRow = list.model()->index(row, 0);
  ASSERT_TRUE(ratedRow.isValid());
  list.scrollTo(ratedRow);
  const auto cellPoint = [&](int aColumn, int aX) {
    const QRect cell = list.visualRect(list.model()->index(ratedRow.row(), aColumn));
    return QPoint(cell.left() + aX, cell.center().y());
  };
  const auto drag = [&](int aToColumn, int aToX) {
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, cellPoint(ctRating, 10));
    QTest::mouseMove(list.viewport(), cellPoint(aToColumn, aToX));
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, cellPoint(aToColumn, aToX));
  };
  ASSERT_GT(list.header()->sectionViewportPosition(ctRating), list.header()->sectionViewportPosition(ctState));
  fTestHost.Asked.clear();
  drag(ctRating, list.header()->sectionSize(ctRating) + 5);
  ASSERT_EQ(fTestHost.Asked.size(), 1u);
  EXPECT_EQ(fTestHost.Asked[0], "changerating|Confirm change font rating|Are you sure you want to give this font a 5 "
                                "star rating?");
  EXPECT_EQ(list.NodeData(ratedRow)->Info->Rating, 100);
  EXPECT_TRUE(SpinUntil(
      [&] { return Catalogue("select rating from fonts_userdata where font_id = " + std::to_string(rated)) == "100\n"; }));
  // The stored 60's notification may still be on its way and set the row
  // back to three stars; the notifications come in order, so once that of
  // the 100 is in, the row shows what the catalogue holds.
  ASSERT_TRUE(SpinUntil([&] { return ratings.Saw(rated, 100); }));
  fTestHost.AnswerYes = false;
  drag(ctRating, -list.header()->sectionSize(ctRating));
  ASSERT_EQ(fTestHost.Asked.size(), 2u);
  EXPECT_EQ(fTestHost.Asked[1],
            "changerating|Confirm change font rating|Are you sure you want to remove the rating of this font?");
  EXPECT_EQ(list.NodeData(ratedRow)->Info->Rating, 100);
  fTestHost.AnswerYes = true;
  fFrame->hide();

  // The delete dialog's choice on a view: through the operator, no group.
  SelectFonts(list, [&](const TNodeInfo& aNode) { return aNode.Info->FontId == static_cast<std::int32_t>(rated); });
  fTestHost.DeleteOk = false;
  fFrame->ProcessDelete();
  EXPECT_TRUE(fJournal.Take().empty());
  ASSERT_EQ(fTestHost.DeleteAsked.size(), 1u);
  EXPECT_EQ(fTestHost.DeleteAsked[0].GroupId, 0u);
  fTestHost.DeleteOk = true;
  fTestHost.DeleteChoice = foIgnoreFromGW;
  fFrame->ProcessDelete();
  EXPECT_EQ(fJournal.Take(), (std::vector<std::string>{"begin " + std::to_string(foIgnoreFromGW),
                                                        "font " + std::to_string(rated), "end"}));

  // On a keep-in-sync folder the dialog gets the group, and deleting the
  // folder's files names the group after the fonts.
  TGroupViewData folder;
  folder.GroupId = 77;
  folder.KeepInSync = true;
  fFrame->SetGroupView("Folder", folder, false);
  ASSERT_TRUE(SpinUntil([&] { return !Loading(*fFrame); }));
  fTestHost.DeleteChoice = foDeleteSelRes;
  TCardinalList one;
  one.Add(rated);
  // The group shows no fonts: the operation runs on the ids it is given.
  fFrame->PerformSelectedFontsOperationEx(foDeleteSelRes, one);
  EXPECT_EQ(fJournal.Take(), (std::vector<std::string>{"begin " + std::to_string(foDeleteSelRes),
                                                        "font " + std::to_string(rated), "fontgroup 77", "end"}));
  fFrame->ProcessDelete();
  ASSERT_EQ(fTestHost.DeleteAsked.size(), 3u);
  EXPECT_EQ(fTestHost.DeleteAsked[2].GroupId, 77u);
  EXPECT_TRUE(fTestHost.DeleteAsked[2].KeepInSync);
  EXPECT_TRUE(fJournal.Take().empty());  // nothing selected there
}

TEST_F(FontCommandsTest, CopiesPasteIntoUserGroupsAndNetworkGroupsOfferNoPaste) {
  TVirtualFontTreeView& list = fFrame->Treeview();
  const std::uint32_t first = AddGroup("First"), second = AddGroup("Second");
  int picked = 0;
  const std::set<std::uint32_t> two = SelectFonts(list, [&](const TNodeInfo&) { return picked++ < 2; });
  ASSERT_EQ(two.size(), 2u);
  // A view: copy, not cut; nothing to paste into.
  std::uint8_t actions = fFrame->SupportedEditActions();
  EXPECT_NE(actions & EditActionBit(feCopy), 0);
  EXPECT_EQ(actions & EditActionBit(feCut), 0);
  EXPECT_EQ(actions & EditActionBit(fePaste), 0);
  fFrame->DoEditAction(feCopy);
  ASSERT_TRUE(fTestHost.HasClip);
  EXPECT_EQ(std::set<std::uint32_t>(fTestHost.Clip.begin(), fTestHost.Clip.end()), two);

  // Shown in the first user group, the copy is pasted there.
  TGroupViewData group;
  group.GroupId = first;
  fFrame->SetGroupView("First", group, false);
  ASSERT_TRUE(SpinUntil([&] { return !Loading(*fFrame); }));
  EXPECT_NE(fFrame->SupportedEditActions() & EditActionBit(fePaste), 0);
  fFrame->DoEditAction(fePaste);
  const std::string inFirst = "select font_id from groups_fonts where group_id = " + std::to_string(first) +
                              " order by font_id";
  EXPECT_TRUE(SpinUntil([&] { return Catalogue(inFirst) == Lines(two); })) << Catalogue(inFirst);
  EXPECT_TRUE(fJournal.Take().empty());

  // Pasted again into the second: added there as well, kept in the first.
  group.GroupId = second;
  fFrame->SetGroupView("Second", group, false);
  ASSERT_TRUE(SpinUntil([&] { return !Loading(*fFrame); }));
  fFrame->DoEditAction(fePaste);
  const std::string inSecond = "select font_id from groups_fonts where group_id = " + std::to_string(second) +
                               " order by font_id";
  EXPECT_TRUE(SpinUntil([&] { return Catalogue(inSecond) == Lines(two); })) << Catalogue(inSecond);
  EXPECT_EQ(Catalogue(inFirst), Lines(two));

  // Cut from the first group and pasted into a third: moved there.
  const std::uint32_t third = AddGroup("Third");
  group.GroupId = first;
  fFrame->SetGroupView("First", group, false);
  ASSERT_TRUE(SpinUntil([&] { return !Loading(*fFrame) && fFrame->Treeview().FontCount() == 2; }));
  EXPECT_EQ(SelectFonts(list, [](const TNodeInfo&) { return true; }), two);
  EXPECT_NE(fFrame->SupportedEditActions() & EditActionBit(feCut), 0);
  fFrame->DoEditAction(feCut);
  EXPECT_EQ(fTestHost.ClipAction, 1);
  EXPECT_EQ(fTestHost.ClipGroup.GroupId, first);
  group.GroupId = third;
  fFrame->SetGroupView("Third", group, false);
  ASSERT_TRUE(SpinUntil([&] { return !Loading(*fFrame); }));
  fFrame->DoEditAction(fePaste);
  const std::string inThird = "select font_id from groups_fonts where group_id = " + std::to_string(third) +
                              " order by font_id";
  EXPECT_TRUE(SpinUntil([&] { return Catalogue(inThird) == Lines(two) && Catalogue(inFirst).empty(); }))
      << Catalogue(inThird) << "/" << Catalogue(inFirst);
  EXPECT_EQ(Catalogue(inSecond), Lines(two));
  EXPECT_TRUE(fJournal.Take().empty());

  // A group on a network share: no paste and no cut offered, a paste does nothing.
  group.GroupId = second;
  group.Networked = true;
  fFrame->SetGroupView("Share", group, true);
  ASSERT_TRUE(SpinUntil([&] { return !Loading(*fFrame) && fFrame->Treeview().FontCount() == 2; }));
  ASSERT_EQ(SelectFonts(list, [](const TNodeInfo&) { return true; }), two);
  EXPECT_NE(fFrame->SupportedEditActions() & EditActionBit(feCopy), 0);
  actions = fFrame->SupportedEditActions();
  EXPECT_EQ(actions & EditActionBit(fePaste), 0);
  EXPECT_EQ(actions & EditActionBit(feCut), 0);
  fTestHost.Clip.clear();
  fTestHost.Clip.Add(999);
  fTestHost.ClipAction = 2;
  fFrame->DoEditAction(fePaste);
  fFrame->DoEditAction(feCut);
  EXPECT_EQ(fTestHost.ClipAction, 2);  // no cut taken
  EXPECT_EQ(fGroups->PendingRequests(), 0u);
  EXPECT_EQ(Catalogue("select count(*) from groups_fonts where font_id = 999"), "0\n");
}

TEST_F(FontCommandsTest, TagsAndNotesOfTheSelection) {
  TVirtualFontTreeView& list = fFrame->Treeview();
  ASSERT_TRUE(SpinUntil([&] { return fTags->TagsReady(); }));
  fTags->TagAddNew("Headline");
  fTags->TagAddNew("Body");
  ASSERT_TRUE(SpinUntil([&] {
    return fTags->TagList().FindByName("Headline") != nullptr && fTags->TagList().FindByName("Body") != nullptr;
  }));
  const std::uint32_t headline = fTags->TagList().FindByName("Headline")->TagId;
  int picked = 0;
  const std::set<std::uint32_t> two = SelectFonts(list, [&](const TNodeInfo&) { return picked++ < 2; });
  ASSERT_EQ(two.size(), 2u);
  fFrame->IncludeTag(headline);
  EXPECT_TRUE(fTestHost.Asked.empty());  // fewer than 100 fonts: not asked
  const std::string tagged =
      "select font_id from tags_fonts where tag_id = " + std::to_string(headline) + " order by font_id";
  ASSERT_TRUE(SpinUntil([&] { return Catalogue(tagged) == Lines(two); })) << Catalogue(tagged);
  TCardinalList first;
  first.Add(*two.begin());
  fTags->NoteFonts(first, "Needs kerning");

  // The rows learn their tags and notes from the view shown again.
  fFrame->Refresh();
  ASSERT_TRUE(SpinUntil([&] { return !Loading(*fFrame) && fFrame->CurrentViewId() == fFrame->RequestedViewId(); }));
  ASSERT_TRUE(SpinUntil([&] {
    SelectFonts(list, [&](const TNodeInfo& aNode) { return two.count(static_cast<std::uint32_t>(aNode.Info->FontId)); });
    TTagList tags;
    fTags->GetTagListFull(tags);
    const std::vector<int> states = fFrame->GetTagStatus(tags);
    return fFrame->GetNoteStatus() == "Needs kerning" && std::count(states.begin(), states.end(), 2) == 1;
  }));
  TTagList tags;
  fTags->GetTagListFull(tags);
  const auto stateOf = [&](std::uint32_t aTag) {
    const std::vector<int> states = fFrame->GetTagStatus(tags);
    for (std::size_t i = 0; i < tags.Count(); ++i)
      if (tags.Items(i).TagId == aTag)
        return states[i];
    return -1;
  };
  const std::uint32_t body = fTags->TagList().FindByName("Body")->TagId;
  EXPECT_EQ(stateOf(headline), 2);
  EXPECT_EQ(stateOf(body), 0);
  // One tagged font and one without: some carry it.
  const std::uint32_t other = [&] {
    std::uint32_t id = 0;
    SelectFonts(list, [&](const TNodeInfo& aNode) {
      if (id == 0 && !two.count(static_cast<std::uint32_t>(aNode.Info->FontId)))
        id = static_cast<std::uint32_t>(aNode.Info->FontId);
      return false;
    });
    return id;
  }();
  ASSERT_NE(other, 0u);
  SelectFonts(list, [&](const TNodeInfo& aNode) {
    const auto id = static_cast<std::uint32_t>(aNode.Info->FontId);
    return id == other || id == *two.begin();
  });
  EXPECT_EQ(stateOf(headline), 1);
  EXPECT_EQ(fFrame->GetNoteStatus(), "Needs kerning");

  // The tag goes from the selection again.
  fFrame->ExcludeTag(headline);
  EXPECT_TRUE(SpinUntil([&] { return Catalogue(tagged) == Lines({*std::next(two.begin())}); })) << Catalogue(tagged);

  // A hundred fonts or more ask first; No leaves them.
  fTestHost.AnswerYes = false;
  EXPECT_TRUE(fFrame->ConfirmTagAction(99));
  EXPECT_TRUE(fTestHost.Asked.empty());
  EXPECT_FALSE(fFrame->ConfirmTagAction(100));
  ASSERT_EQ(fTestHost.Asked.size(), 1u);
  EXPECT_EQ(fTestHost.Asked[0],
            "tagmanyfonts|Confirm tagging 100 fonts|You are about to change tags on more than 100 fonts. Continue?");
}

} // namespace fontcommands_test
} // namespace
} // namespace qv::desktop
