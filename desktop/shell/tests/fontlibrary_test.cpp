// The font folders window and its entry dialog: the cells of a folder row;
// what OK of the dialog accepts and says for missing, relative, RAM-disk,
// share and system font folders; the defaults a dialog starts from and
// stores (also when cancelled), a modified entry's boxes and the folder
// picker; the column widths kept. Against the real service: a copy of the
// corpus's DejaVu folder added through the dialog shows "60 min" and is a
// row of the catalogue's library, the service's refresh shows without
// asking, a missing folder sends nothing, an entry whose refresh is
// pending can only be removed, and the shared "add font folder" opens the
// dialog on the folder it is given.
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/tests/client_host.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/filesystem/selectfolder.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/shell/forms/fontlibrary.h"
#include "desktop/shell/forms/fontlibrarymodify.h"
#include "foundation/ncl/system.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/utils/filehelpers.h"
#include "platform/paths.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::forms {
namespace {
namespace fontlibrary_test {
namespace {

namespace fs = std::filesystem;
using desktop::TFontLibraryEntry;
using desktop::testing::Catalogue;
using desktop::testing::ClientHost;
using desktop::testing::ServiceProgram;
using desktop::testing::SpinUntil;
using desktop::testing::Units;

// A folder of the test's own on a RAM disk; removed with the test.
class RamFolder {
public:
  RamFolder() {
    char name[] = "/dev/shm/qv-fontfolders-XXXXXX";
    if (::mkdtemp(name) != nullptr)
      fPath = name;
  }
  ~RamFolder() {
    std::error_code ec;
    if (!fPath.empty())
      fs::remove_all(fPath, ec);
  }
  const fs::path& Path() const { return fPath; }

private:
  fs::path fPath;
};

struct Shown {
  std::string Text;
  TLibraryEntryMessage Kind;
  bool operator==(const Shown&) const = default;
};

TEST(FontLibraryCells, EachColumnOfAFolderRow) {
  TFontLibraryEntry entry;
  entry.Path = "/srv/fonts/";
  entry.Flags = desktop::kLibKeepInSync | desktop::kLibRecursive;
  entry.Interval = 60;
  entry.Refreshed = 1700000000;
  entry.Inserted = 0;
  EXPECT_EQ(FontLibraryCellText(entry, flcPath), "/srv/fonts");
  EXPECT_EQ(FontLibraryCellText(entry, flcSync), "60 min");
  EXPECT_EQ(FontLibraryCellText(entry, flcRecursive), "Yes");
  // Local time, two-digit year; an unset time shows as such.
  const std::time_t time = 1700000000;
  std::tm local{};
  localtime_r(&time, &local);
  char expected[32];
  std::strftime(expected, sizeof expected, "%d-%m-%y %H:%M:%S", &local);
  EXPECT_EQ(FontLibraryCellText(entry, flcLastRefresh), expected);
  EXPECT_EQ(FontLibraryCellText(entry, flcAdded), "--");

  entry.Interval = 0;
  EXPECT_EQ(FontLibraryCellText(entry, flcSync), "Manual");
  entry.Flags = 0;
  entry.Interval = 60;
  EXPECT_EQ(FontLibraryCellText(entry, flcSync), "");
  EXPECT_EQ(FontLibraryCellText(entry, flcRecursive), "No");
  entry.Path = "/";
  EXPECT_EQ(FontLibraryCellText(entry, flcPath), "/");
}

class LibraryEntryDialog : public ::testing::Test {
protected:
  LibraryEntryDialog() { fSettings.Load(&fFeature); }
  ~LibraryEntryDialog() override {
    fSettings.Unload();
    filesystem::TSelectFolderEx::SetPicker({});
  }

  // The dialog on aEntry with aPath typed, OK pressed, every message
  // answered with aYes; whether it closed with OK.
  bool Ok(TFontLibraryEntry& aEntry, const std::string& aPath, bool aKeepInSync, bool aYes = true) {
    TLibraryEntryForm form(&fSettings);
    form.Initialize(aEntry);
    form.edPath->setText(QString::fromStdString(aPath));
    form.cbFileSystem->setChecked(aKeepInSync);
    fShown.clear();
    form.ShowMessage = [&](const std::string& aText, TLibraryEntryMessage aKind) {
      fShown.push_back({aText, aKind});
      return aYes;
    };
    form.btnOkClick();
    return form.result() == QDialog::Accepted;
  }

  qv::testing::MemorySettingsFeature fFeature;
  desktop::TGlyphwardenSettings fSettings;
  std::vector<Shown> fShown;
};

TEST_F(LibraryEntryDialog, OkChecksTheFolderAndItsDrive) {
  const fs::path fixed = qv::testing::ScratchDir("fixed");
  RamFolder ram;
  ASSERT_FALSE(ram.Path().empty());
  ASSERT_EQ(GetDriveTypeEx(ram.Path().string()), DRIVE_RAMDISK);
  const fs::path fonts = TSystemUtils::FontsFolderEx();
  fs::create_directories(fonts);
  const std::string missing = "The selected folder does not exist.";
  const std::string unsuitable = "Please be aware the keep in sync feature is not suitable for this drive.";
  const std::string discouraged =
      "It is highly discouraged to add the Windows fonts folder as \"Keep in sync\", because this folder is managed "
      "by windows. Are you really sure you want to add it?";
  using enum TLibraryEntryMessage;
  const struct {
    const char* Name;
    std::string Typed;
    bool KeepInSync;
    bool Yes;
    bool Accepted;
    std::vector<Shown> Messages;
  } cases[] = {
      {"fixed", "  " + fixed.string() + " ", true, true, true, {}},
      {"missing", (fixed / "missing").string(), true, true, false, {{missing, lemError}}},
      // The service would read a relative path from a folder of its own.
      {"relative", ".", false, true, false, {{missing, lemError}}},
      {"empty", "", false, true, false, {{missing, lemError}}},
      {"ram disk kept in sync", ram.Path().string(), true, true, true, {{unsuitable, lemWarning}}},
      {"ram disk", ram.Path().string(), false, true, true, {}},
      // A share is reached in the user's session; a network drive needs no warning.
      {"share", "//fontsrv/fonts/Serif", true, true, true, {}},
      {"system fonts kept in sync, no", fonts.string(), true, false, false, {{discouraged, lemConfirm}}},
      {"system fonts kept in sync, yes", fonts.string() + "/", true, true, true, {{discouraged, lemConfirm}}},
      {"system fonts", fonts.string(), false, true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFontLibraryEntry entry;
    entry.Path = "untouched";
    entry.Refreshed = 7;
    EXPECT_EQ(Ok(entry, c.Typed, c.KeepInSync, c.Yes), c.Accepted);
    EXPECT_EQ(fShown, c.Messages);
    if (!c.Accepted) {
      EXPECT_EQ(entry.Path, "untouched");
      EXPECT_EQ(entry.Refreshed, 7u);
      continue;
    }
    EXPECT_EQ(entry.Path, std::string(Trim(c.Typed)));
    EXPECT_EQ(entry.Refreshed, 0u);
    EXPECT_EQ((entry.Flags & desktop::kLibKeepInSync) != 0, c.KeepInSync);
  }
}

TEST_F(LibraryEntryDialog, FlagsFollowTheBoxesAndTheDefaultsStayForTheNextFolder) {
  const fs::path folder = qv::testing::ScratchDir("folder");
  {
    TFontLibraryEntry entry;
    TLibraryEntryForm form(&fSettings);
    form.Initialize(entry);
    EXPECT_EQ(form.windowTitle(), "Add Font Folder");
    // The built-in defaults of a new folder.
    EXPECT_TRUE(form.cbRecursively->isChecked());
    EXPECT_FALSE(form.cbToGroups->isChecked());
    EXPECT_TRUE(form.cbToGroups->isEnabled());
    EXPECT_TRUE(form.cbFileSystem->isChecked());
    EXPECT_EQ(form.seInterval->value(), 60);
    // The interval follows "Keep in sync", smart install the automatic install.
    EXPECT_TRUE(form.seInterval->isEnabled());
    EXPECT_FALSE(form.cbSmartInstall->isEnabled());
    form.cbFileSystem->setChecked(false);
    EXPECT_FALSE(form.seInterval->isEnabled());
    form.cbFileSystem->setChecked(true);
    form.cbInstallAfterSync->setChecked(true);
    EXPECT_TRUE(form.cbSmartInstall->isEnabled());
    form.cbSmartInstall->setChecked(true);
    form.cbToGroups->setChecked(true);
    form.cbRecursively->setChecked(false);
    form.cbUserAccess->setChecked(true);
    form.seInterval->setValue(15);
    form.edPath->setText(QString::fromStdString(folder.string()));
    form.ShowMessage = [](const std::string& aText, TLibraryEntryMessage) {
      ADD_FAILURE() << aText;
      return false;
    };
    form.btnOkClick();
    ASSERT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(entry.Flags, desktop::kLibKeepInSync | desktop::kLibCreateGroups | desktop::kLibInstallAfterSync |
                               desktop::kLibSmartInstall | desktop::kLibUserAccess);
    EXPECT_EQ(entry.Interval, 15u);
    form.Finalize();
  }
  EXPECT_FALSE(fSettings.ReadBool("newfontfolder", "indexrecursivly", true));
  EXPECT_TRUE(fSettings.ReadBool("newfontfolder", "creategroups", false));
  EXPECT_EQ(fSettings.ReadInteger("newfontfolder", "syncinterval", 0), 15);

  // A cancelled dialog stores its choices too.
  {
    TFontLibraryEntry entry;
    TLibraryEntryForm form(&fSettings);
    form.Initialize(entry);
    EXPECT_FALSE(form.cbRecursively->isChecked());
    EXPECT_TRUE(form.cbToGroups->isChecked());
    EXPECT_EQ(form.seInterval->value(), 15);
    form.cbFileSystem->setChecked(false);
    form.seInterval->setValue(240);
    form.reject();
    form.Finalize();
    EXPECT_EQ(entry.Path, "");
  }
  EXPECT_FALSE(fSettings.ReadBool("newfontfolder", "keepinsync", true));
  EXPECT_EQ(fSettings.ReadInteger("newfontfolder", "syncinterval", 0), 240);

  // A folder of the library: its own boxes, no groups to create, the picker
  // starts in it and what it picks stays for the process.
  TFontLibraryEntry known;
  known.ID = 4;
  known.Path = folder.string();
  known.Flags = desktop::kLibRecursive | desktop::kLibInstallAfterSync | desktop::kLibRescanPending;
  known.Interval = 0;
  TLibraryEntryForm form(&fSettings);
  form.Initialize(known);
  EXPECT_EQ(form.windowTitle(), "Modify Font Folder");
  EXPECT_TRUE(form.cbRecursively->isChecked());
  EXPECT_FALSE(form.cbFileSystem->isChecked());
  EXPECT_FALSE(form.seInterval->isEnabled());
  EXPECT_TRUE(form.cbInstallAfterSync->isChecked());
  EXPECT_FALSE(form.cbSmartInstall->isChecked());
  EXPECT_FALSE(form.cbToGroups->isEnabled());
  std::vector<std::string> starts;
  const fs::path picked = qv::testing::ScratchDir("picked");
  filesystem::TSelectFolderEx::SetPicker(
      [&](const std::string& aStart, const std::string& aTitle, std::string& aChosen) {
        starts.push_back(aStart + "|" + aTitle);
        aChosen = picked.string();
        return true;
      });
  QTest::mouseClick(form.btnBrowse, Qt::LeftButton);
  EXPECT_EQ(starts, std::vector<std::string>{folder.string() + "|"});
  EXPECT_EQ(form.edPath->text().toStdString(), picked.string());
  EXPECT_EQ(TLibraryEntryForm::BrowseFolder(), picked.string());
  form.btnOkClick();
  ASSERT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(known.Path, picked.string());
  // The service's own bits stay as they came.
  EXPECT_EQ(known.Flags, desktop::kLibRecursive | desktop::kLibInstallAfterSync | desktop::kLibRescanPending);
}

TEST_F(LibraryEntryDialog, TheFolderListKeepsItsColumnWidths) {
  {
    TFontLibraryContext context;
    context.Settings = &fSettings;
    TFontLibraryForm form(std::move(context));
    EXPECT_EQ(form.windowTitle(), "Font Folders");
    EXPECT_EQ(form.size(), QSize(TFontLibraryForm::kClientWidth, TFontLibraryForm::kClientHeight));
    EXPECT_EQ(form.lvLibrary->header()->sectionSize(flcPath), 200);
    // Nothing answers: the bar stays and only the commands that need no
    // answer would work.
    EXPECT_TRUE(form.Busy());
    EXPECT_FALSE(form.Action("acAdd")->isEnabled());
    EXPECT_FALSE(form.btnAdd->isEnabled());
    form.lvLibrary->header()->resizeSection(flcPath, 333);
    form.lvLibrary->header()->resizeSection(flcAdded, 99);
  }
  EXPECT_EQ(fSettings.ReadString("fontfolders", "columns.width", ""), "333,70,75,125,99,");
  TFontLibraryContext context;
  context.Settings = &fSettings;
  TFontLibraryForm form(std::move(context));
  EXPECT_EQ(form.lvLibrary->header()->sectionSize(flcPath), 333);
  EXPECT_EQ(form.lvLibrary->header()->sectionSize(flcAdded), 99);
  form.PrepareScreenShot();
  EXPECT_FALSE(form.Busy());
  ASSERT_EQ(form.List().size(), 4u);
  EXPECT_EQ(form.lvLibrary->model()->index(2, flcPath).data().toString(), "H:\\MyFonts");
  EXPECT_TRUE(form.btnRemove->isEnabled());
}

// ---- against the real service -------------------------------------------

class FontLibraryService : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fService.Start());
    fSettings = fModules.Add(std::make_unique<desktop::TGlyphwardenSettings>());
    fLibrary = fModules.Add(std::make_unique<desktop::TGlyphwardenLibraryManager>());
    fNotifier = fModules.Add(std::make_unique<desktop::TGlyphwardenChangeNotifier>());
    fHost = std::make_unique<ClientHost>(fModules);
    ASSERT_TRUE(fHost->Connect());
    ASSERT_TRUE(SpinUntil([&] { return fSettings->SettingsLoaded(); }));
  }
  void TearDown() override {
    if (fHost)
      fHost->Disconnect();
  }

  std::unique_ptr<TFontLibraryForm> Window() {
    TFontLibraryContext context;
    context.LibraryManager = fLibrary;
    context.ChangeNotifier = fNotifier;
    context.Settings = fSettings;
    context.Icon16 = [](int aIndex) {
      QPixmap pixmap(16, 16);
      pixmap.fill(QColor(aIndex, 0, 0));
      return QIcon(pixmap);
    };
    auto form = std::make_unique<TFontLibraryForm>(std::move(context));
    // The dialog played: the path typed, OK pressed, messages recorded.
    form->EditEntry = [this, window = form.get()](TFontLibraryEntry& aEntry) {
      TLibraryEntryForm dialog(fSettings, window);
      dialog.Initialize(aEntry);
      if (fTyped)
        dialog.edPath->setText(QString::fromStdString(*fTyped));
      if (fInterval)
        dialog.seInterval->setValue(*fInterval);
      dialog.ShowMessage = [this](const std::string& aText, TLibraryEntryMessage) {
        fMessages.push_back(aText);
        return true;
      };
      dialog.btnOkClick();
      const bool ok = dialog.result() == QDialog::Accepted;
      dialog.Finalize();
      return ok;
    };
    return form;
  }

  static std::string Cell(const TFontLibraryForm& aForm, int aRow, int aColumn) {
    return aForm.lvLibrary->model()->index(aRow, aColumn).data().toString().toStdString();
  }

  desktop::TGuiSynchronizeHook fHook;
  Units fUnits;
  ServiceProgram fService;
  desktop::TGlyphwardenClientModuleList fModules;
  desktop::TGlyphwardenSettings* fSettings = nullptr;
  desktop::TGlyphwardenLibraryManager* fLibrary = nullptr;
  desktop::TGlyphwardenChangeNotifier* fNotifier = nullptr;
  std::unique_ptr<ClientHost> fHost;
  std::optional<std::string> fTyped;
  std::optional<int> fInterval;
  std::vector<std::string> fMessages;
};

TEST_F(FontLibraryService, TheDejaVuFolderAddedShowsItsIntervalAndIsALibraryRow) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const fs::path folder = qv::testing::ScratchDir("library") / "dejavu";
  fs::copy(sans.parent_path(), folder, fs::copy_options::recursive);

  auto form = Window();
  // The first list: empty.
  ASSERT_TRUE(SpinUntil([&] { return !form->Busy(); }));
  EXPECT_EQ(form->lvLibrary->model()->rowCount(), 0);
  EXPECT_TRUE(form->Action("acAdd")->isEnabled());
  EXPECT_FALSE(form->Action("acRemove")->isEnabled());

  // A missing folder: the dialog says so and nothing goes to the service.
  ASSERT_TRUE(SpinUntil([&] { return fLibrary->PendingRequests() == 0; }));
  fTyped = (folder / "missing").string();
  form->Action("acAdd")->trigger();
  EXPECT_EQ(fMessages, std::vector<std::string>{"The selected folder does not exist."});
  EXPECT_FALSE(form->Busy());
  EXPECT_EQ(fLibrary->PendingRequests(), 0u);

  // The folder with the new folder's defaults: kept in sync every 60 minutes.
  fMessages.clear();
  fTyped = folder.string();
  form->Action("acAdd")->trigger();
  EXPECT_TRUE(fMessages.empty());
  EXPECT_TRUE(form->Busy());
  EXPECT_TRUE(form->pbLoading->isVisibleTo(form.get()));
  EXPECT_FALSE(form->Action("acAdd")->isEnabled());
  ASSERT_TRUE(SpinUntil([&] { return !form->Busy(); }));
  ASSERT_EQ(form->lvLibrary->model()->rowCount(), 1);
  EXPECT_EQ(Cell(*form, 0, flcPath), folder.string());
  EXPECT_EQ(Cell(*form, 0, flcSync), "60 min");
  EXPECT_EQ(Cell(*form, 0, flcRecursive), "Yes");
  EXPECT_NE(Cell(*form, 0, flcAdded), "--");
  EXPECT_EQ(Catalogue("select path, flags & 3, interval, provider from library"), folder.string() + "/|3|60|F\n");

  // While its refresh is pending the folder can only be removed; the
  // refresh's end reaches the window by itself.
  form->SelectRow(0);
  const auto pending = [&] { return (form->List().at(0)->Flags & desktop::kLibRescanPending) != 0; };
  if (pending()) {
    EXPECT_TRUE(form->Action("acRemove")->isEnabled());
    EXPECT_FALSE(form->Action("acModify")->isEnabled());
    EXPECT_FALSE(form->Action("acRefresh")->isEnabled());
    EXPECT_FALSE(form->Action("acCreateGroups")->isEnabled());
    EXPECT_FALSE(form->lvLibrary->model()->index(0, flcPath).data(Qt::DecorationRole).isNull());
  }
  ASSERT_TRUE(SpinUntil([&] { return !pending() && Cell(*form, 0, flcLastRefresh) != "--"; },
                        std::chrono::seconds(120)));
  EXPECT_TRUE(form->lvLibrary->model()->index(0, flcPath).data(Qt::DecorationRole).isNull());
  EXPECT_GT(std::stoi(Catalogue("select count(*) from fonts where available = 'Y'")), 0);
  EXPECT_TRUE(form->Action("acModify")->isEnabled());
  EXPECT_EQ(form->SelectedEntry()->ID, form->List().at(0)->ID);

  // Modified to a manual folder; still the same entry.
  fTyped.reset();
  fInterval = 0;
  form->Action("acModify")->trigger();
  ASSERT_TRUE(SpinUntil([&] { return !form->Busy() && Cell(*form, 0, flcSync) == "Manual"; }));
  EXPECT_EQ(Catalogue("select count(*), interval from library"), "1|0\n");

  // Removed after the question.
  std::vector<std::string> asked;
  form->Confirm = [&](const std::string& aQuestion) {
    asked.push_back(aQuestion);
    return true;
  };
  form->SelectRow(0);
  form->Action("acRemove")->trigger();
  EXPECT_EQ(asked, std::vector<std::string>{"Are you sure you want to remove this folder from your library?"});
  ASSERT_TRUE(SpinUntil([&] { return !form->Busy() && form->lvLibrary->model()->rowCount() == 0; }));
  EXPECT_EQ(Catalogue("select count(*) from library"), "0\n");

  // The window leaves the notifier and its pending requests when it goes.
  form->Action("acRefreshAll")->trigger();
  form.reset();
  EXPECT_TRUE(SpinUntil([&] { return fLibrary->PendingRequests() == 0; }));
}

TEST_F(FontLibraryService, AddFontFolderOpensTheDialogOnTheFolderAndSendsItsEntry) {
  const fs::path folder = qv::testing::ScratchDir("dropped");
  std::string title, shown;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<TLibraryEntryForm*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle().toStdString();
    shown = dialog->edPath->text().toStdString();
    dialog->cbFileSystem->setChecked(false);
    QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
  });
  AddFontFolder(*fLibrary, fSettings, folder.string(), nullptr);
  EXPECT_EQ(title, "Add Font Folder");
  EXPECT_EQ(shown, folder.string());
  ASSERT_TRUE(SpinUntil([&] { return Catalogue("select count(*) from library") == "1\n"; }));
  EXPECT_EQ(Catalogue("select path, flags & 3 from library"), folder.string() + "/|2\n");
  EXPECT_TRUE(SpinUntil([&] { return fLibrary->PendingRequests() == 0; }));
  EXPECT_FALSE(fSettings->ReadBool("newfontfolder", "keepinsync", true));
}

} // namespace
} // namespace fontlibrary_test
} // namespace
} // namespace qv::forms
