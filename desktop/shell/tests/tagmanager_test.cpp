// The tag manager window against the real service: names typed into the
// add-tag dialog are checked before anything is sent; while a change waits
// for the reloaded list only the sorting works; a merge leaves one tag; a
// rename to the exact same name sends nothing while a change of case is
// sent; the sorting chosen survives reopening the window.
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/tagmanager.h"
#include "desktop/client/tests/client_host.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/client/utils/shellservices.h"
#include "desktop/panels/tagtree.h"
#include "desktop/shell/forms/addtag.h"
#include "desktop/shell/forms/tagmanager.h"

#include <QAction>
#include <QLineEdit>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace qv::forms {
namespace {
namespace tagmanager_test {

using desktop::testing::Catalogue;
using desktop::testing::ClientHost;
using desktop::testing::ServiceProgram;
using desktop::testing::SpinUntil;
using desktop::testing::Units;

// Runs the tag manager form inside the test process against a started service, with the user's
// part played by callbacks: AskNewName, Confirm and AskRename answer at once, and message boxes
// are collected by a shell object that installs itself. An accepted change makes the form busy
// until a reloaded list arrives, so the test first spins on Busy and then on the catalogue, which
// may follow later. The steps build on each other: the tag added by the last name case is the one
// renamed, and the tag counts carry through. The settings module outlives the first form, which is
// how a second form finds the sorting.
struct RecordingShell final : desktop::IShellServices {
  // Installed for as long as the object lives, so it is declared before the forms that report
  // through it. The destructor sets null and does not bring back earlier services.
  RecordingShell() { desktop::SetShellServices(this); }
  ~RecordingShell() { desktop::SetShellServices(nullptr); }
  void ShowMessageBox(const std::string& aText, desktop::TMessageIcon) override { Boxes.push_back(aText); }
  void RunAction(const std::string&) override {}
  void ShowOptions(const std::string&) override {}
  std::vector<std::string> Boxes;
};

// Catalogue ends its answer with a line break, which is cut off here: "7\n" becomes "7". An
// unknown name gives an empty string, on which the callers' std::stoul throws. The name goes into
// the SQL text as it is, so it must not contain a quote.
std::string TagId(const char* aName) {
  const std::string id = Catalogue(std::string("select id from tags where name = '") + aName + "'");
  return id.empty() ? id : id.substr(0, id.size() - 1);
}

TEST(TagManagerForm, NamesAreCheckedOnlySortingWaitsNotAndTheSortingStays) {
  desktop::TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  desktop::TGlyphwardenClientModuleList modules;
  auto* settings = modules.Add(std::make_unique<desktop::TGlyphwardenSettings>());
  auto* notifier = modules.Add(std::make_unique<desktop::TGlyphwardenChangeNotifier>());
  auto* tags = modules.Add(std::make_unique<desktop::TGlyphwardenTagManager>(*notifier));
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  // Both are needed before going on: the form reads its sorting from the settings, and the count
  // taken below must include the tags the catalogue came with.
  ASSERT_TRUE(SpinUntil([&] { return settings->SettingsLoaded() && tags->TagsReady(); }));
  RecordingShell shell;
  // The catalogue comes with tags of its own.
  const std::size_t builtIn = tags->TagList().Count();
  const auto tagsText = [](std::size_t aCount) { return QString("%1 Tags").arg(aCount); };
  tags->TagAddNew("Alpha");
  tags->TagAddNew("Beta");
  tags->TagAddNew("Gamma");
  ASSERT_TRUE(SpinUntil([&] { return tags->TagList().Count() == builtIn + 3; }));

  {
    TTagManagerForm form(*tags, settings);
    EXPECT_EQ(form.windowTitle(), "Tag Manager");
    EXPECT_EQ(form.StatusText(), tagsText(builtIn + 3));
    std::string typed;
    // Runs the real dialog without showing it. A QDialog's result is Rejected until it is
    // accepted, so a refused OK, which leaves the dialog open, reads as a cancel here and no name
    // is returned.
    form.AskNewName = [&](std::string& aName) {
      TAddTagForm dialog(&form);
      dialog.Initialize();
      dialog.fIsValidNameCheck = [&](const std::string& aText) { return tags->TagIsValid(aText); };
      dialog.edTag->setText(QString::fromStdString(typed));
      dialog.btnOkClick();
      if (dialog.result() != QDialog::Accepted)
        return false;
      aName = dialog.TagName();
      return true;
    };
    // "alpha" is refused although only "Alpha" exists, so the check ignores case. The accepted
    // name comes last, and its tag is used further down.
    const struct {
      const char* Typed;
      const char* Refusal;  // none: added
    } cases[] = {
        {"-old", "A tag may not start with a \"-\"."},
        {"a,b", "\"a,b\" is not a valid tag name."},
        {"  ", "An empty tag name is not allowed."},
        {"alpha", "\"alpha\" already exists, please choose a different name."},
        {" Serif2 ", nullptr},
    };
    for (const auto& c : cases) {
      typed = c.Typed;
      shell.Boxes.clear();
      form.Action("acNewTag")->trigger();
      if (c.Refusal != nullptr) {
        EXPECT_EQ(shell.Boxes, std::vector<std::string>{c.Refusal}) << c.Typed;
        EXPECT_FALSE(form.Busy()) << c.Typed;
        continue;
      }
      EXPECT_TRUE(shell.Boxes.empty());
      // Waiting for the reloaded list: only the sorting works.
      ASSERT_TRUE(form.Busy());
      // The form is never shown, so isVisible would be false; isVisibleTo asks whether the bar
      // would show along with the form.
      EXPECT_TRUE(form.pbLoading->isVisibleTo(&form));
      for (const char* name : {"acNewTag", "acRename", "acDelete", "acDeleteUnused", "acMerge"})
        EXPECT_FALSE(form.Action(name)->isEnabled()) << name;
      for (const char* name : {"acSortName", "acSortCount", "acReverseSort"})
        EXPECT_TRUE(form.Action(name)->isEnabled()) << name;
      ASSERT_TRUE(SpinUntil([&] { return !form.Busy(); }));
      EXPECT_TRUE(form.Action("acNewTag")->isEnabled());
    }
    // The bar goes with the first reloaded list, which may be an earlier
    // change's: the catalogue has the tag soon after, the bar the count.
    const std::string serif2 = "select name from tags where name like '%serif2%'";
    // The wildcards would also find a name stored with its typed blanks, so an exact "Serif2"
    // shows that they were cut.
    EXPECT_TRUE(SpinUntil([&] { return Catalogue(serif2) == "Serif2\n"; })) << Catalogue(serif2);
    EXPECT_TRUE(SpinUntil([&] { return form.StatusText() == tagsText(builtIn + 4); }));

    // Merging two tags leaves one; three selected offer no merge.
    std::vector<std::string> asked;
    form.Confirm = [&](const std::string& aQuestion) {
      asked.push_back(aQuestion);
      return true;
    };
    // Asks the catalogue at each call, so the id is the current one; a tag that is missing ends
    // the test with an exception.
    const auto id = [&](const char* aName) { return static_cast<std::uint32_t>(std::stoul(TagId(aName))); };
    form.Tree()->SelectTagIds({id("Alpha"), id("Beta"), id("Gamma")});
    EXPECT_FALSE(form.Action("acMerge")->isEnabled());
    EXPECT_TRUE(form.Action("acDelete")->isEnabled());
    form.Tree()->SelectTagIds({id("Alpha"), id("Beta")});
    ASSERT_TRUE(form.Action("acMerge")->isEnabled());
    form.Action("acMerge")->trigger();
    EXPECT_EQ(asked, std::vector<std::string>{"Are you sure you want to merge the selected tags?"});
    ASSERT_TRUE(SpinUntil([&] { return !form.Busy(); }));
    const std::string merged = "select count(*) from tags where name in ('Alpha', 'Beta')";
    // One row of the two is left; which of the names survives is not checked.
    EXPECT_TRUE(SpinUntil([&] { return Catalogue(merged) == "1\n"; })) << Catalogue(merged);
    // Three tags added at first and Serif2 make builtIn + 4; the merge takes one away.
    EXPECT_TRUE(SpinUntil([&] { return form.View().Count() == builtIn + 3; }));

    // Renaming to the same name sends nothing; a change of case is sent.
    std::string newName;
    form.AskRename = [&](const std::string&, std::string& aNew) {
      aNew = newName;
      return true;
    };
    form.Tree()->SelectTagIds({id("Serif2")});
    newName = "Serif2";
    form.Action("acRename")->trigger();
    EXPECT_FALSE(form.Busy());
    // The leading blank is cut before the names are compared and stored, so what remains is a
    // change of case only, and that counts as a change.
    newName = " SERIF2";
    form.Action("acRename")->trigger();
    EXPECT_TRUE(form.Busy());
    ASSERT_TRUE(SpinUntil([&] { return !form.Busy(); }));
    const std::string renamed = "select count(*) from tags where name = 'SERIF2'";
    EXPECT_TRUE(SpinUntil([&] { return Catalogue(renamed) == "1\n"; })) << Catalogue(renamed);

    // Name, then Count three times: ascending, descending, ascending.
    form.Action("acSortName")->trigger();
    EXPECT_EQ(form.SortColumn(), 1);
    form.Action("acSortCount")->trigger();
    EXPECT_EQ(form.SortDirection(), desktop::sdAscending);
    EXPECT_EQ(form.ReverseSortImage(), 6);
    // Remembers the top row of the ascending order. Descending must put it at the very bottom,
    // even if other tags have the same count.
    const QString firstAscending = form.Tree()->model()->index(0, 0).data().toString();
    form.Action("acSortCount")->trigger();
    EXPECT_EQ(form.SortDirection(), desktop::sdDescending);
    EXPECT_EQ(form.ReverseSortImage(), 5);
    EXPECT_EQ(form.Tree()->model()->index(form.Tree()->model()->rowCount() - 1, 0).data().toString(), firstAscending);
    // The third trigger returns to ascending, and this last state is what the settings must hold
    // below.
    form.Action("acSortCount")->trigger();
    EXPECT_TRUE(form.Action("acSortCount")->isChecked());
    EXPECT_FALSE(form.Action("acSortName")->isChecked());
  }
  // Read after the first form is destroyed. The defaults, -1 and false, differ from the expected
  // values, so a setting that was never written fails the test.
  EXPECT_EQ(settings->ReadInteger("fonttagset", "sortcolumn", -1), 2);
  EXPECT_TRUE(settings->ReadBool("fonttagset", "sortasc", false));
  TTagManagerForm again(*tags, settings);
  EXPECT_EQ(again.SortColumn(), 2);
  EXPECT_EQ(again.SortDirection(), desktop::sdAscending);
  // Gamma took no part in the merge or the rename, so its id still exists; a form opened with an
  // id starts with that tag selected.
  again.Initialize(static_cast<std::int32_t>(std::stoul(TagId("Gamma"))));
  EXPECT_EQ(again.Tree()->SelectedTagIds(), (TCardinalList{static_cast<std::uint32_t>(std::stoul(TagId("Gamma")))}));
}

} // namespace tagmanager_test
} // namespace
} // namespace qv::forms
