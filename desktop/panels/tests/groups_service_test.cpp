// The groups panel against the real service on a library folder of two
// corpus sub folders: the tree has the nesting of the catalogue's groups,
// sub folders in name order with numbers by value; deleting a virtual group
// selects its next sibling; a group operation with sub groups sends the
// group's id negated; fonts dropped from a virtual group may be copied but
// not moved onto a library folder. The view editor saves a view under the
// name as typed, whose fonts are the catalogue's, and reads it back.
#include "desktop/client/tests/client_host.h"
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/groupmanager.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/panels/fontviews.h"
#include "desktop/panels/groups.h"
#include "desktop/panels/tests/recording_client.h"
#include "desktop/panels/vieweditor.h"
#include "desktop/panels/views.h"
#include "foundation/rtl/unicode.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

namespace qv::desktop {
namespace {
namespace groups_service_test {

namespace fs = std::filesystem;
using testing::Catalogue;
using testing::ClientHost;
using testing::ServiceProgram;
using testing::SpinUntil;
using testing::Units;
using namespace testing_recording;

// Drives the groups panel, the view editor and the views panel against a running service, and
// checks each command by what the widgets show and what SQL queries on the catalogue return.
// Commands go from a widget through its client modules to the service, and the answers come back
// later, so the tests poll with SpinUntil before they look at a result. Dialogs are replaced by
// two host structs and by callbacks that give prepared answers and note what was asked. Font
// operations pass through a recording client whose journal shows the calls sent. The steps inside
// a test build on one another, so their order matters.
bool Loading(const TFontViewFrame& aFrame) { return aFrame.Caption().endsWith(" (loading...)"); }

// Answers 0 when no group has the name, which the tests use as "not there yet" or "deleted"; the
// catalogue's root group has that id too, so no group under test can be mistaken for it. stoul
// stops at the line end that follows the number.
std::uint32_t GroupId(const std::string& aName) {
  const std::string id = Catalogue("select id from groups where name = '" + aName + "'");
  return id.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(id));
}

// The catalogue's groups as the panel dumps them: nested by their tree
// bounds, library folders (and all below them) with the folder image,
// virtual groups with their group image, sub folders by name.
std::string ExpectedTree() {
  // One group with its sub groups held by value. Right is the group's right tree bound, which
  // tells when later rows no longer lie inside it.
  struct TRow {
    std::string Id, Name;
    long Right = 0;
    int Image = 0;
    std::vector<TRow> Children;
  };
  // Sorted by the left bound, a parent always comes before its sub groups, so one pass over the
  // rows is enough. The name is selected last because it may itself contain the column separator.
  std::istringstream rows(
      Catalogue("select id, tree_r, icon, resource_paths_id is not null, name from groups order by tree_l"));
  TRow root;
  root.Right = 1L << 40;
  // The chain of open groups from the artificial root down to the row added last; library runs in
  // step with it and tells for each whether it lies in a library folder. Both must be pushed and
  // popped together.
  std::vector<TRow*> path{&root};
  std::vector<bool> library{false};
  std::string line;
  while (std::getline(rows, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    // The size test comes before getline, so the loop stops after four fields without touching the
    // name. The next getline then takes the rest of the line whole, bars included.
    for (std::string part; f.size() < 4 && std::getline(fields, part, '|');)
      f.push_back(part);
    std::string name;
    std::getline(fields, name);
    TRow row{f[0], name, std::stol(f[1]), 0, {}};
    // Closes the groups that end before this row does. With bounds 2..7, then 3..4, 5..6 and 8..9:
    // the second stays inside the first (7 is not below 4), the third pops the second (4 < 6), and
    // the fourth pops both that are open (6 and 7 are below 9). The size test keeps the artificial
    // root in place.
    while (path.size() > 1 && path.back()->Right < row.Right) {
      path.pop_back();
      library.pop_back();
    }
    // Being in a library folder is inherited: only a row with a resource path starts one, and
    // everything nested below it counts as well. Such rows get image 120 whatever their icon; a
    // virtual group with icon 2 gets 126.
    const bool inLibrary = library.back() || f[3] == "1";
    row.Image = inLibrary ? 120 : 124 + std::stoi(f[2]);
    // Growing this vector may move the earlier siblings, but the loop above has already taken them
    // off the path. What path still points to are ancestors of the new row, which stay where they
    // are.
    path.back()->Children.push_back(row);
    path.push_back(&path.back()->Children.back());
    library.push_back(inLibrary);
  }
  std::string text;
  // A std::function, since the lambda has to call itself. Only the children of library folders are
  // sorted by name; virtual groups keep the order of their tree bounds. The sort is stable, so
  // names that compare equal stay in catalogue order.
  std::function<void(TRow&, int, bool)> dump = [&](TRow& aRow, int aDepth, bool aSubFolders) {
    if (aSubFolders)
      std::stable_sort(aRow.Children.begin(), aRow.Children.end(),
                       [](const TRow& a, const TRow& b) { return CompareGroupNames(a.Name, b.Name) < 0; });
    for (TRow& child : aRow.Children) {
      // The catalogue's root group is no node of the tree.
      if (child.Id == "0") {
        // The root group's children take its place at the same depth, unsorted, so top-level
        // groups are not indented.
        dump(child, aDepth, false);
        continue;
      }
      // Two blanks for each level, then the name, the id in brackets and the image number. The
      // text is compared whole with the panel's dump, so any change to that format has to be made
      // here too.
      text += std::string(static_cast<std::size_t>(aDepth) * 2, ' ') + child.Name + " [" + child.Id + "] " +
              std::to_string(child.Image) + "\n";
      dump(child, aDepth + 1, child.Image == 120);
    }
  };
  dump(root, 0, false);
  return text;
}

// Stands in for the panel's dialogs. The edit dialog is accepted with NextName as the name, and
// yes/no questions are answered with Yes, so a test sets these before it gives the command.
struct TestGroupsHost final : IGroupsHost {
  std::string NextName;
  int Edits = 0;
  bool Yes = true;
  std::vector<std::string> Asked;
  std::vector<std::string> Opened;
  bool EditGroupItem(TGroupItem& aItem, bool) override {
    ++Edits;
    aItem.Name = NextName;
    return true;
  }
  bool ConfirmYesNo(const std::string& aText) override {
    Asked.push_back(aText);
    return Yes;
  }
  // Noted in the same list as the questions, so an unexpected error message also breaks a test's
  // check on the number of questions asked.
  bool ErrorOkCancel(const std::string& aText) override {
    Asked.push_back(aText);
    return false;
  }
  void OpenFolder(const std::string& aPath) override { Opened.push_back(aPath); }
  void AddFolder() override {}
};

// Lets every font operation through and keeps the font count and operation it was asked about.
// Clip plays the clipboard: filling it is what makes HasGroupFonts true and gives a paste its ids.
struct TestFontViewHost final : IFontViewHost {
  std::vector<std::pair<std::int32_t, TFontOperation>> Verified;
  bool ConfirmAction(const std::string&, const std::string&, const std::string&) override { return true; }
  bool VerifyFontOperation(std::int32_t aCount, TFontOperation aOperation) override {
    Verified.emplace_back(aCount, aOperation);
    return true;
  }
  bool ChooseDeleteOperation(const TGroupViewData&, TFontOperation&) override { return false; }
  bool ChooseFontFile(const std::vector<std::string>&, std::string&) override { return false; }
  void ShowInFileManager(const std::string&) override {}
  void CopyGroupFonts(const TCardinalList&) override {}
  void CutGroupFonts(const TCardinalList&, const TGroupViewData&) override {}
  void PasteGetGroupFonts(TCardinalList& aFontIds, std::uint8_t& aAction, TGroupViewData& aSource) override {
    aFontIds = Clip;
    aAction = 2;
    aSource = {};
  }
  bool HasGroupFonts() override { return !Clip.empty(); }
  TCardinalList Clip;
};

// Starts the service, fills its library with two corpus folders and builds the panel beside a font
// view. The font operator sits in a module list of its own, loaded with the recording client, so
// the journal holds its calls only; the other modules talk to the service through fHost.
class GroupsPanelTest : public ::testing::Test {
protected:
  void SetUp() override {
    QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    QV_CORPUS_FILE(noto, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSerifDisplay-Bold.ttf");
    fFolder = qv::testing::ScratchDir("groups");
    // Named so that the two orders differ: as plain text "Group 10" comes before "Group 2", by the
    // value of the number it comes after.
    fs::copy(sans.parent_path(), fFolder / "Group 10", fs::copy_options::recursive);
    fs::copy(noto.parent_path(), fFolder / "Group 2", fs::copy_options::recursive);
    // Counts the files in all nested folders. The wait for the scan below compares this with the
    // number of available fonts, so it relies on each copied file giving exactly one font.
    const auto files = std::count_if(fs::recursive_directory_iterator(fFolder), fs::recursive_directory_iterator(),
                                     [](const fs::directory_entry& e) { return e.is_regular_file(); });

    ASSERT_TRUE(fService.Start());
    fSettings = fModules.Add(std::make_unique<TGlyphwardenSettings>());
    fLibrary = fModules.Add(std::make_unique<TGlyphwardenLibraryManager>());
    fNotifier = fModules.Add(std::make_unique<TGlyphwardenChangeNotifier>());
    fViews = fModules.Add(std::make_unique<TGlyphwardenViewGenerator>(fSettings));
    fGroups = fModules.Add(std::make_unique<TGlyphwardenGroupManager>());
    fHost = std::make_unique<ClientHost>(fModules);
    ASSERT_TRUE(fHost->Connect());
    ASSERT_TRUE(SpinUntil([&] { return fSettings->SettingsLoaded(); }));
    // Wraps the interface of the connected host, so it can only be made after Connect; the
    // operator's modules are then loaded with it instead of the host.
    fRecording = std::make_unique<RecordingClient>(fHost->Interface(), fJournal);
    fOperator = fOperatorModules.Add(std::make_unique<TGlyphwardenFontOperator>());
    fOperatorModules.Load(fRecording.get());
    fOperatorModules.Start();
    ASSERT_TRUE(fOperatorModules.TakeFailures().empty());

    // The scan goes on in the service after this call. The panel and the font view are built only
    // once all fonts are available, so that no late scan result changes counts in the middle of a
    // test.
    fLibrary->AddFolder(fFolder.string());
    ASSERT_TRUE(SpinUntil(
        [&] { return Catalogue("select count(*) from fonts where available = 'Y'") == std::to_string(files) + "\n"; },
        std::chrono::seconds(240)))
        << Catalogue("select count(*) from fonts where available = 'Y'") << " of " << files;

    TFontViewFrameContext frame;
    frame.ViewGenerator = fViews;
    frame.Settings = fSettings;
    frame.ChangeNotifier = fNotifier;
    frame.FontOperator = fOperator;
    frame.GroupManager = fGroups;
    frame.Host = &fFontViewHost;
    fFrame = std::make_unique<TFontViewFrame>(frame);
    fFrame->resize(800, 600);
    fFrame->Loaded();
    TGroupsFrameContext groups;
    groups.GroupManager = fGroups;
    groups.LibraryManager = fLibrary;
    groups.FontOperator = fOperator;
    groups.ChangeNotifier = fNotifier;
    groups.Settings = fSettings;
    groups.FontViewHost = &fFontViewHost;
    groups.Host = &fGroupsHost;
    fPanel = std::make_unique<TGroupsFrame>(groups, *fFrame);
    fPanel->resize(300, 500);
    fPanel->Loaded();
  }
  void TearDown() override {
    // The widgets go first because they hold plain pointers to the modules, and the panel goes
    // before the frame it was given by reference. The operator's modules stop while the connection
    // their client wraps is still open.
    fPanel.reset();
    fFrame.reset();
    fOperatorModules.Stop();
    fOperatorModules.Unload();
    // TearDown runs even when SetUp stopped at a failed assertion, and then there may be no host
    // yet.
    if (fHost)
      fHost->Disconnect();
  }

  // Adds a group through the panel, as a sub group of the selected one if aSub is set, and waits
  // until the catalogue has it and the model shows it. The id is looked up anew on each try, since
  // it does not exist at first. The check is an EXPECT because gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  std::uint32_t AddGroup(const char* aName, bool aSub) {
    fGroupsHost.NextName = aName;
    fPanel->AddGroup(aSub);
    EXPECT_TRUE(SpinUntil([&] { return fPanel->Model().FindGroup(GroupId(aName)).isValid(); }));
    return GroupId(aName);
  }

  fs::path fFolder;
  TGuiSynchronizeHook fHook;
  Units fUnits;
  ServiceProgram fService;
  TGlyphwardenClientModuleList fModules;
  TGlyphwardenClientModuleList fOperatorModules;
  // These plain pointers are owned by the module lists above: fOperator by fOperatorModules, the
  // others by fModules. The lists are declared first and so outlive the host, the frame and the
  // panel, which are destroyed before them.
  TGlyphwardenSettings* fSettings = nullptr;
  TGlyphwardenLibraryManager* fLibrary = nullptr;
  TGlyphwardenChangeNotifier* fNotifier = nullptr;
  TGlyphwardenViewGenerator* fViews = nullptr;
  TGlyphwardenGroupManager* fGroups = nullptr;
  TGlyphwardenFontOperator* fOperator = nullptr;
  std::unique_ptr<ClientHost> fHost;
  Journal fJournal;
  std::unique_ptr<RecordingClient> fRecording;
  TestFontViewHost fFontViewHost;
  TestGroupsHost fGroupsHost;
  std::unique_ptr<TFontViewFrame> fFrame;
  std::unique_ptr<TGroupsFrame> fPanel;
};

TEST_F(GroupsPanelTest, TreeFollowsTheCatalogueAndCommandsReachTheService) {
  // The library folder and its two sub folders, once the list arrived.
  ASSERT_TRUE(SpinUntil([&] { return fPanel->DumpTree().find("Group 2") != std::string::npos; }));
  const std::uint32_t alpha = AddGroup("Alpha", false);
  const std::uint32_t beta = AddGroup("Beta", false);
  const std::uint32_t gamma = AddGroup("Gamma", false);
  // The sub group added next goes under the selected group, so Alpha has to be selected first.
  ASSERT_TRUE(fPanel->SelectGroup(alpha));
  const std::uint32_t child = AddGroup("Child", true);
  ASSERT_NE(child, 0u);
  EXPECT_EQ(fGroupsHost.Edits, 4);

  // Compares the whole tree as text: nesting, order, ids and images. Both sides are read again on
  // each try, because the panel follows the catalogue with a delay.
  ASSERT_TRUE(SpinUntil([&] { return fPanel->DumpTree() == ExpectedTree(); }))
      << fPanel->DumpTree() << "---\n" << ExpectedTree();
  const std::string tree = fPanel->DumpTree();
  // The blank and bracket end the name, so the search finds the node itself and not a longer name
  // that begins the same way.
  EXPECT_LT(tree.find("Group 2 ["), tree.find("Group 10 ["));
  EXPECT_NE(tree.find(fFolder.filename().string() + " ["), std::string::npos);

  // Deleting a virtual group selects its next sibling at once.
  ASSERT_TRUE(fPanel->SelectGroup(beta));
  fPanel->DeleteGroup();
  ASSERT_EQ(fGroupsHost.Asked.size(), 1u);
  EXPECT_EQ(fGroupsHost.Asked[0], "Are you sure you want to delete the virtual group 'Beta'?");
  // Checked without waiting: the selection has to move before the service has answered the
  // deletion.
  ASSERT_NE(fPanel->GetCurrentGroup(), nullptr);
  EXPECT_EQ(fPanel->GetCurrentGroup()->GroupID, gamma);
  ASSERT_TRUE(SpinUntil([&] { return GroupId("Beta") == 0 && !fPanel->Model().FindGroup(beta).isValid(); }));
  // Declining sends nothing.
  fGroupsHost.Yes = false;
  // The host goes on answering no from here, so the later steps must not depend on a confirmed
  // question.
  fPanel->DeleteGroup();
  EXPECT_NE(GroupId("Gamma"), 0u);
  EXPECT_TRUE(fPanel->Model().FindGroup(gamma).isValid());

  // Fonts in the sub group only: with Show Recursive the group goes negated
  // and the guard sees the recursive count.
  TCardinalList fonts;
  // Ordered by id, so the list can be compared directly with the sorted ids of the drag further
  // down.
  std::istringstream ids(Catalogue("select id from fonts where available = 'Y' order by id limit 3"));
  for (std::string id; std::getline(ids, id);)
    fonts.push_back(static_cast<std::uint32_t>(std::stoul(id)));
  fGroups->AddToGroup({}, child, fonts);
  // Alpha's recursive count reaches 3 through its sub group alone; its own count stays 0, which
  // makes the two modes below tell apart.
  ASSERT_TRUE(SpinUntil([&] {
    const QModelIndex index = fPanel->Model().FindGroup(alpha);
    return index.isValid() && fPanel->Model().Node(index)->Item.RCount == 3;
  }));
  ASSERT_TRUE(fPanel->Action("acShowRecursive")->isChecked());
  ASSERT_TRUE(fPanel->SelectGroup(alpha));
  // Taking the journal empties it, so the next check sees the calls of this one operation only.
  fJournal.Take();
  fPanel->PerformSelectedGroupOperation(foInstall);
  // The id is unsigned, so the negated one wraps: group 5 would be sent as 4294967291. The
  // expected text is built by the same conversion.
  EXPECT_EQ(fJournal.Take(), (std::vector<std::string>{"begin " + std::to_string(foInstall),
                                                         "group " + std::to_string(static_cast<std::uint32_t>(-alpha)),
                                                         "end"}));
  ASSERT_FALSE(fFontViewHost.Verified.empty());
  EXPECT_EQ(fFontViewHost.Verified.back(), std::make_pair(std::int32_t{3}, foInstall));
  EXPECT_EQ(fPanel->Model().FindGroup(alpha).data(TGroupTreeModel::kCountRole).toString(), "3");
  fPanel->Action("acShowRecursive")->setChecked(false);
  EXPECT_EQ(fPanel->Model().FindGroup(alpha).data(TGroupTreeModel::kCountRole).toString(), "0");
  // Read with true as the default, so false can only come from the stored setting.
  EXPECT_FALSE(fSettings->ReadBool(TGroupsFrame::kSection, TGroupsFrame::kRecursive, true));
  fPanel->PerformSelectedGroupOperation(foLoad);
  EXPECT_EQ(fJournal.Take(), (std::vector<std::string>{"begin " + std::to_string(foLoad),
                                                         "group " + std::to_string(alpha), "end"}));
  EXPECT_EQ(fFontViewHost.Verified.back(), std::make_pair(std::int32_t{0}, foLoad));

  // Fonts dragged from the virtual sub group: onto the library folder a
  // copy only, onto another virtual group a copy or a move.
  TGroupViewData shown;
  shown.GroupId = child;
  fFrame->SetGroupView("Child", shown, true);
  ASSERT_TRUE(SpinUntil([&] { return !Loading(*fFrame) && fFrame->Treeview().FontCount() == 3; }));
  // Found again after each change of the catalogue: the tree is rebuilt
  // from the service's reply, and an index of the old tree names a node
  // that is gone.
  const auto libraryIndex = [&] {
    // The library folder is taken to be the first or the last top-level row; the image shows
    // which. The assertion after the first call catches a tree where neither holds.
    return fPanel->Model().index(0, 0).data(TGroupTreeModel::kImageRole).toInt() == 120
               ? fPanel->Model().index(0, 0)
               : fPanel->Model().index(fPanel->Model().rowCount() - 1, 0);
  };
  QModelIndex library = libraryIndex();
  ASSERT_EQ(library.data(TGroupTreeModel::kImageRole).toInt(), 120);
  QModelIndex gammaIndex = fPanel->Model().FindGroup(gamma);
  EXPECT_EQ(fPanel->FontDropAction(library, true), Qt::IgnoreAction);
  EXPECT_EQ(fPanel->FontDropAction(library, false), Qt::CopyAction);
  EXPECT_EQ(fPanel->FontDropAction(gammaIndex, true), Qt::MoveAction);
  // The sub group is where the shown fonts come from, so even a copy onto it is refused.
  EXPECT_EQ(fPanel->FontDropAction(fPanel->Model().FindGroup(child), false), Qt::IgnoreAction);
  // What a drag out of the list carries: the selected fonts' ids.
  fFrame->Treeview().selectAll();
  ASSERT_TRUE(fFrame->Treeview().OnDragData);
  std::unique_ptr<QMimeData> mime(fFrame->Treeview().OnDragData());
  ASSERT_NE(mime, nullptr);
  TCardinalList dragged = FontIdsFromMimeData(*mime);
  std::sort(dragged.begin(), dragged.end());
  ASSERT_EQ(dragged, fonts);
  // Dragged over the library folder: Ctrl (a move) is refused, a plain
  // drag copies.
  fPanel->show();
  fPanel->Tree()->expandAll();
  // The drag events need the place where the row is drawn, which exists only once the tree is
  // shown, expanded and laid out. The index is fetched anew on each try in case the tree was
  // rebuilt meanwhile.
  ASSERT_TRUE(SpinUntil([&] {
    library = libraryIndex();
    return fPanel->Tree()->visualRect(library).isValid();
  }));
  const QPoint over = fPanel->Tree()->visualRect(library).center();
  for (const bool ctrl : {true, false}) {
    // The drag enters first: a move goes to where the drag entered.
    QDragEnterEvent enter(over, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton,
                          ctrl ? Qt::ControlModifier : Qt::NoModifier);
    QApplication::sendEvent(fPanel->Tree()->viewport(), &enter);
    QDragMoveEvent move(over, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton,
                        ctrl ? Qt::ControlModifier : Qt::NoModifier);
    QApplication::sendEvent(fPanel->Tree()->viewport(), &move);
    EXPECT_EQ(move.isAccepted(), !ctrl) << ctrl;
    if (!ctrl) {
      EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    }
  }
  EXPECT_FALSE(fPanel->Model().canDropMimeData(mime.get(), Qt::MoveAction, -1, 0, library));
  EXPECT_TRUE(fPanel->Model().canDropMimeData(mime.get(), Qt::CopyAction, -1, 0, library));
  fJournal.Take();
  // Calls the drop directly, past the check a view makes first: a refused move must send nothing
  // even then.
  fPanel->Model().dropMimeData(mime.get(), Qt::MoveAction, -1, 0, library);
  EXPECT_TRUE(fJournal.Take().empty());
  // A copy into a virtual group changes only the catalogue, so it is checked there; the copy onto
  // the library folder further down is an operation of the font operator and shows in the journal.
  fPanel->Model().dropMimeData(mime.get(), Qt::CopyAction, -1, 0, gammaIndex);
  EXPECT_TRUE(SpinUntil([&] {
    return Catalogue("select count(*) from groups_fonts where group_id = " + std::to_string(gamma)) == "3\n";
  }));
  library = libraryIndex();
  gammaIndex = fPanel->Model().FindGroup(gamma);
  fPanel->Model().dropMimeData(mime.get(), Qt::CopyAction, -1, 0, library);
  const std::vector<std::string> sent = fJournal.Take();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "begin " + std::to_string(foCopyFonts));

  // Moving a group onto its own child or its parent is refused.
  EXPECT_FALSE(fPanel->NodeMoveAllowed(fPanel->Model().FindGroup(alpha), fPanel->Model().FindGroup(child), 0));
  EXPECT_FALSE(fPanel->NodeMoveAllowed(fPanel->Model().FindGroup(child), fPanel->Model().FindGroup(alpha), 0));
  EXPECT_TRUE(fPanel->NodeMoveAllowed(fPanel->Model().FindGroup(child), gammaIndex, 0));
  EXPECT_FALSE(fPanel->NodeMoveAllowed(library, gammaIndex, 0));
  EXPECT_TRUE(fPanel->NodeMoveAllowed(library, gammaIndex, 2));

  // The shared edit commands: Delete for virtual groups and library
  // folders, not sub folders; Paste with group fonts on the clipboard,
  // which copies them into the selected group.
  ASSERT_TRUE(fPanel->SelectGroup(alpha));
  // The clipboard is still empty here, so Paste is missing; it appears once Clip is filled.
  EXPECT_EQ(fPanel->SupportedEditActions(), EditActionBit(feDelete));
  ASSERT_TRUE(fPanel->SelectGroup(GroupId("Group 2")));
  EXPECT_EQ(fPanel->SupportedEditActions(), 0);
  fFontViewHost.Clip = fonts;
  ASSERT_TRUE(fPanel->SelectGroup(alpha));
  EXPECT_EQ(fPanel->SupportedEditActions(), EditActionBit(feDelete) | EditActionBit(fePaste));
  fPanel->DoEditAction(fePaste);
  // Alpha held no fonts of its own until now, and those of its sub group are stored under another
  // group id, so the three rows can only come from the paste.
  EXPECT_TRUE(SpinUntil([&] {
    return Catalogue("select count(*) from groups_fonts where group_id = " + std::to_string(alpha)) == "3\n";
  }));
}

// Saving a composed view: sent under its name as typed, listed, its fonts
// the catalogue's, and Edit View brings back its conditions.
TEST(ViewEditorService, SavedViewsAreListedAsTypedAndReadBack) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  QV_CORPUS_FILE(noto, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSerifDisplay-Bold.ttf");
  const fs::path folder = qv::testing::ScratchDir("vieweditor");
  fs::copy(sans.parent_path(), folder / "dejavu", fs::copy_options::recursive);
  fs::copy(noto.parent_path(), folder / "noto", fs::copy_options::recursive);
  const auto files = std::count_if(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator(),
                                   [](const fs::directory_entry& e) { return e.is_regular_file(); });

  TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  TGlyphwardenClientModuleList modules;
  auto* settings = modules.Add(std::make_unique<TGlyphwardenSettings>());
  auto* library = modules.Add(std::make_unique<TGlyphwardenLibraryManager>());
  auto* notifier = modules.Add(std::make_unique<TGlyphwardenChangeNotifier>());
  auto* views = modules.Add(std::make_unique<TGlyphwardenViewGenerator>(settings));
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(SpinUntil([&] { return settings->SettingsLoaded(); }));
  library->AddFolder(folder.string());
  ASSERT_TRUE(SpinUntil(
      [&] { return Catalogue("select count(*) from fonts where available = 'Y'") == std::to_string(files) + "\n"; },
      std::chrono::seconds(240)));

  TFontViewFrameContext frameContext;
  frameContext.ViewGenerator = views;
  frameContext.Settings = settings;
  frameContext.ChangeNotifier = notifier;
  TFontViewFrame frame(frameContext);
  frame.resize(800, 600);
  frame.Loaded();
  // Filled by the panel's questions and by those of the save dialog further down, so an empty list
  // proves that nothing was asked. The answer stays No throughout.
  std::vector<QString> asked;
  int answer = QMessageBox::No;
  TViewsPanelContext panelContext;
  panelContext.ViewGenerator = views;
  panelContext.AskEditor = [&](const QString& aText, int) {
    asked.push_back(aText);
    return answer;
  };
  TViewsPanel panel(panelContext, frame);
  // The first view has to be loaded completely; otherwise the later waits for a loaded frame could
  // end on this one.
  ASSERT_TRUE(SpinUntil([&] { return frame.ViewName() == "%active%" && !Loading(frame); }));

  panel.NewView();
  TViewEditorForm* editor = panel.Editor();
  ASSERT_NE(editor, nullptr);
  editor->chkAutoUpdate->setChecked(false);
  // Bold to Black and not italic correspond to weights 700 to 900 and italic 'N' in the query
  // below, which counts the same fonts without the view generator.
  editor->cmbWeight->setCurrentText("BETWEEN");
  editor->cmbWeightLeft->setCurrentText("Bold");
  editor->cmbWeightRight->setCurrentText("Black");
  editor->cmbItalic->setCurrentText("No");
  editor->SaveUnder("Bold Serif ");
  const std::string expected = Catalogue(
      "select count(*) from fonts as T1, fonts_data as T2 where T1.id = T2.font_id and T1.available = 'Y' and "
      "T2.weight between 700 and 900 and T2.italic = 'N'");
  // With no matching fonts, an empty view would pass the comparison as well.
  ASSERT_NE(expected, "0\n");
  ASSERT_TRUE(SpinUntil([&] { return !Loading(frame) && frame.DisplayName() == "Bold Serif "; }));
  EXPECT_EQ(std::to_string(frame.Treeview().FontCount()) + "\n", expected);
  // The name goes out as typed; the service's source reader trims its
  // lines, so the list shows it without the trailing blank.
  EXPECT_NE(frame.ViewSource().find("[ident]\r\ndispname=Bold Serif \r\n"), std::string::npos) << frame.ViewSource();
  ASSERT_TRUE(SpinUntil([&] {
    return panel.UsrNode()->childCount() == 1 &&
           panel.UsrNode()->child(0)->data(0, TViewsPanel::kCaptionRole).toString() == "Bold Serif";
  }));
  editor->close();
  ASSERT_EQ(panel.Editor(), nullptr);
  EXPECT_TRUE(asked.empty());

  // Edit View brings the stored conditions back.
  panel.Tree()->setCurrentItem(panel.UsrNode()->child(0));
  ASSERT_TRUE(panel.Action("acEditView")->isEnabled());
  panel.EditView();
  // The first editor was closed and the panel let go of it, so the old pointer must be replaced
  // before use.
  editor = panel.Editor();
  ASSERT_NE(editor, nullptr);
  // The conditions come from the service, and the weight box stays disabled until they have
  // arrived.
  ASSERT_TRUE(SpinUntil([&] { return editor->cmbWeight->isEnabled(); }))
      << editor->lblMessage->text().toStdString() << " " << panel.UsrNode()->child(0)->data(0, TViewsPanel::kData1Role).toString().toStdString();
  EXPECT_EQ(editor->EditingView(), "Bold Serif");
  EXPECT_EQ(editor->cmbWeight->currentText(), "BETWEEN");
  EXPECT_EQ(editor->cmbWeightLeft->currentText(), "Bold");
  EXPECT_EQ(editor->cmbWeightRight->currentText(), "Black");
  EXPECT_EQ(editor->cmbItalic->currentText(), "No");
  // Filling the fields from the stored view must not count as an edit.
  EXPECT_FALSE(editor->IsDirty());

  // The save dialog lists it; the same name (in other letters) asks, and No
  // keeps the dialog open.
  TSaveViewForm save(views, panelContext.AskEditor);
  save.show();
  ASSERT_TRUE(SpinUntil([&] { return save.ListLoaded(); }));
  ASSERT_EQ(save.lbViews->count(), 1);
  EXPECT_EQ(save.edViewName->text(), "View 2");
  // Differs from the listed name in letter case and by a trailing blank, and still has to count as
  // the same view.
  save.edViewName->setText("BOLD SERIF ");
  save.Save();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "The selected view already exists, do you want to overwrite it?");
  EXPECT_TRUE(save.isVisible());
  save.reject();
  editor->close();

  // Renaming: the same name sends nothing, a change of letter case is sent,
  // another view's name is refused.
  std::vector<std::string> renames = {" Bold Serif ", "BOLD SERIF"};
  // Kept outside the callback so that the name check can still be called after the rename dialog
  // has returned.
  std::function<std::string(const std::string&)> check;
  panelContext.AskRename = [&](const std::string& aCaption, const std::function<std::string(const std::string&)>& aCheck,
                               std::string& aNewName) {
    EXPECT_EQ(aCaption, panel.Tree()->currentItem()->data(0, TViewsPanel::kCaptionRole).toString().toStdString());
    check = aCheck;
    aNewName = renames.front();
    // Each rename uses up one prepared name, so RenameView may be called only as often as there
    // are names in the list.
    renames.erase(renames.begin());
    return true;
  };
  // A second panel, made after AskRename was added to the context, which the first one was built
  // without.
  TViewsPanel renaming(panelContext, frame);
  ASSERT_TRUE(SpinUntil([&] { return renaming.UsrNode()->childCount() == 1; }));
  renaming.Tree()->setCurrentItem(renaming.UsrNode()->child(0));
  ASSERT_TRUE(renaming.Action("acRenameView")->isEnabled());
  // Once every list is in, a rename that sends nothing leaves nothing
  // pending (a list still on its way would end meanwhile and hide one).
  ASSERT_TRUE(SpinUntil([&] { return views->PendingRequests() == 0; }));
  renaming.RenameView();
  // Read straight after the call: trimmed, the typed name is the present one, so no request may
  // have gone out.
  EXPECT_EQ(views->PendingRequests(), 0u);
  EXPECT_EQ(check("bold serif"), "");  // its own name in other letters
  renaming.RenameView();
  ASSERT_TRUE(SpinUntil([&] {
    return renaming.UsrNode()->childCount() == 1 &&
           renaming.UsrNode()->child(0)->data(0, TViewsPanel::kCaptionRole).toString() == "BOLD SERIF";
  }));
  frame.SetCompileView("Other", "[ident]\r\ndispname=Other\r\n[fields]\r\nitalic=1\r\n", "", true);
  ASSERT_TRUE(SpinUntil([&] { return renaming.UsrNode()->childCount() == 2; }));
  // The order of the two views is not taken for granted; the renamed one is found by its caption.
  QTreeWidgetItem* bold = renaming.UsrNode()->child(0);
  if (bold->data(0, TViewsPanel::kCaptionRole).toString() != "BOLD SERIF")
    bold = renaming.UsrNode()->child(1);
  // The comparison ignores letter case and outer blanks, while the message quotes the name exactly
  // as typed.
  EXPECT_EQ(renaming.RenameRefusal(bold, " other "),
            "\" other \" already exists, please choose a different name.");
}

} // namespace groups_service_test
} // namespace
} // namespace qv::desktop
