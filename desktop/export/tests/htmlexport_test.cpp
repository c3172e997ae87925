// The HTML export wizard without the service: its three cards with Back,
// Next and Finish, the refusals of Finish in their order (the same folder
// in another letter case, each missing template file with its path, the
// real information box among them), numbers that are none, the enabled
// states, the folder pickers and the screenshot states.
#include "desktop/export/forms/htmlexport.h"
#include "desktop/filesystem/selectfolder.h"
#include "testing/temp_root.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv::forms {
namespace {
namespace htmlexport_test {
namespace {

namespace fs = std::filesystem;

// Each file is written through a temporary stream that closes at the end of its statement, so it
// is on disk before the wizard looks for it. The files only have to exist here; one placeholder
// serves as content for all of them. A folder that is there already is kept.
void MakeTemplate(const fs::path& aFolder, std::initializer_list<const char*> aFiles) {
  fs::create_directories(aFolder);
  for (const char* file : aFiles)
    std::ofstream(aFolder / file) << "{TITLE}";
}

// GoogleTest builds a new fixture for each test, so every test starts with a wizard on its first
// card and an empty fShown.
class Wizard : public ::testing::Test {
protected:
  void SetUp() override {
    fDir = qv::testing::ScratchDir("wizard");
    // Refusals are recorded instead of shown: a modal box would block btnNextClick until somebody
    // closed it.
    fWizard.ShowInformation = [this](const std::string& aText) { fShown.push_back(aText); };
    fWizard.Initialize();
  }
  // From the first card to the last.
  void ToLastCard() {
    // Counts on the wizard standing on its first card. One more click from the last card is
    // Finish.
    fWizard.btnNextClick();
    fWizard.btnNextClick();
  }

  fs::path fDir;
  TExportHTMLForm fWizard{nullptr};
  std::vector<std::string> fShown;
};

TEST_F(Wizard, NextBackAndFinishWalkTheCards) {
  EXPECT_EQ(fWizard.windowTitle(), "Generate Web-based Collection of Fonts Wizard");
  EXPECT_EQ(fWizard.CardPanel1->currentWidget(), fWizard.CardStep1);
  EXPECT_TRUE(fWizard.btnBack->isHidden());
  EXPECT_TRUE(fWizard.btnNext->isDefault());
  EXPECT_TRUE(fWizard.IncludeAllFonts());

  fWizard.btnNextClick();
  EXPECT_EQ(fWizard.CardPanel1->currentWidget(), fWizard.CardWeb);
  EXPECT_FALSE(fWizard.btnBack->isHidden());
  EXPECT_EQ(fWizard.btnNext->text(), "&Next >");
  fWizard.btnNextClick();
  EXPECT_EQ(fWizard.CardPanel1->currentWidget(), fWizard.CardImage);
  EXPECT_EQ(fWizard.btnNext->text(), "&Finish");

  // Back from the last card renames Finish.
  fWizard.btnBackClick();
  EXPECT_EQ(fWizard.CardPanel1->currentWidget(), fWizard.CardWeb);
  EXPECT_EQ(fWizard.btnNext->text(), "&Next >");
  fWizard.btnBackClick();
  EXPECT_EQ(fWizard.CardPanel1->currentWidget(), fWizard.CardStep1);
  EXPECT_TRUE(fWizard.btnBack->isHidden());
  EXPECT_TRUE(fWizard.btnNext->isEnabled());
  // Walking back and forth must not end the dialog: a QDialog's result is Rejected until it is
  // accepted.
  EXPECT_EQ(fWizard.result(), QDialog::Rejected);
}

TEST_F(Wizard, FinishRefusesWhatCannotBeExported) {
  const fs::path output = fDir / "Web Export";
  // With the default template switched off, the folder typed into edFolderInput is the one that
  // Finish checks.
  fWizard.cbUseDefaultTemplate->setChecked(false);
  fWizard.edFolderOutput->setText(QString::fromStdString(output.string()));
  struct Case {
    fs::path folder;
    std::initializer_list<const char*> files;
    // The text must match to the letter. The refusal for the same folder names it with a separator
    // added, so it ends in "/" and the full stop.
    std::string refusal;  // empty: accepted
  } cases[] = {
      {fDir / "none", {}, "Template " + (fDir / "none" / "mainpage.htf").string() + " not found."},
      {fDir / "main", {"mainpage.htf", "fontitem.htf"},
       "Template " + (fDir / "main" / "fontpage.htf").string() + " not found."},
      {fDir / "noitem", {"mainpage.htf", "fontpage.htf"},
       "Template " + (fDir / "noitem" / "fontitem.htf").string() + " not found."},
      // The same folder in another letter case, even with every file.
      {fDir / "WEB EXPORT", {"mainpage.htf", "fontpage.htf", "fontitem.htf"},
       "Template folder and Output folder point to the same folder " + (fDir / "WEB EXPORT").string() + "/."},
      {fDir / "complete", {"mainpage.htf", "fontpage.htf", "fontitem.htf"}, ""},
  };
  // Once is enough for all cases: a refusal leaves the wizard on its last card, so the next
  // btnNextClick is Finish again. The accepted case therefore comes last.
  ToLastCard();
  for (const Case& c : cases) {
    // The folder is made even for the case without files, so "none" exists but is empty, and the
    // first file missed is mainpage.htf.
    MakeTemplate(c.folder, c.files);
    fWizard.edFolderInput->setText(QString::fromStdString(c.folder.string()));
    fShown.clear();
    // Sets the result back before each click, so that Accepted can only come from this Finish.
    fWizard.setResult(QDialog::Rejected);
    fWizard.btnNextClick();
    if (c.refusal.empty()) {
      // The streamed text is evaluated only when the check fails, and then fShown has a first
      // element.
      EXPECT_TRUE(fShown.empty()) << fShown.front();
      EXPECT_EQ(fWizard.result(), QDialog::Accepted);
    } else {
      // Stops the test when nothing was recorded, since front() on an empty vector is undefined.
      ASSERT_EQ(fShown.size(), 1u) << c.folder;
      EXPECT_EQ(fShown.front(), c.refusal);
      EXPECT_EQ(fWizard.result(), QDialog::Rejected);
      EXPECT_EQ(fWizard.CardPanel1->currentWidget(), fWizard.CardImage);
    }
  }
  // The edit still holds the folder of the last case.
  EXPECT_EQ(fWizard.FolderInputUsed(), (fDir / "complete").string());

  // The default template folder is the one checked when it is used.
  fWizard.cbUseDefaultTemplate->setChecked(true);
  EXPECT_EQ(fWizard.FolderInputUsed(), TExportHTMLForm::DefaultTemplateFolder());
  // ValidationError gives the refusal as text without a click, so nothing is added to fShown here.
  EXPECT_EQ(fWizard.ValidationError(),
            "Template " + TExportHTMLForm::DefaultTemplateFolder() + "/mainpage.htf not found.");
}

TEST_F(Wizard, TheRefusalIsAnInformationBoxThatKeepsTheWizardOpen) {
  // A wizard of its own, whose ShowInformation is not replaced, so the refusal opens the real box.
  // The fixture gives only the scratch folder.
  TExportHTMLForm wizard(nullptr);
  wizard.Initialize();
  MakeTemplate(fDir / "tpl", {"mainpage.htf", "fontpage.htf"});
  wizard.cbUseDefaultTemplate->setChecked(false);
  wizard.edFolderInput->setText(QString::fromStdString((fDir / "tpl").string()));
  wizard.edFolderOutput->setText(QString::fromStdString((fDir / "out").string()));
  wizard.btnNextClick();
  wizard.btnNextClick();
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Must be queued before the click: btnNextClick does not return while the box is open, and the
  // timer fires inside the box's own event loop.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    // Text and icon are copied out before the button is clicked, because the box is not to be
    // touched once it has closed.
    text = box->text();
    icon = box->icon();
    // Closing the box ends its event loop and lets btnNextClick return. Without a standard Ok
    // button the first button there is gets clicked.
    box->button(QMessageBox::Ok) != nullptr ? box->button(QMessageBox::Ok)->click() : box->buttons().front()->click();
  });
  wizard.btnNextClick();
  EXPECT_EQ(text.toStdString(), "Template " + (fDir / "tpl" / "fontitem.htf").string() + " not found.");
  EXPECT_EQ(icon, QMessageBox::Information);
  EXPECT_EQ(wizard.result(), QDialog::Rejected);
}

TEST_F(Wizard, NumbersThatAreNoneCountAsTheirDefaults) {
  EXPECT_EQ(fWizard.MaxNoFonts(), 50);
  fWizard.cbMaxNoFonts->setEditText("20");
  EXPECT_EQ(fWizard.MaxNoFonts(), 20);
  fWizard.cbMaxNoFonts->setEditText("twenty");
  EXPECT_EQ(fWizard.MaxNoFonts(), 50);
  struct Case {
    TSpinEdit* edit;
    // A pointer to the getter lets one loop pair each edit with the method that reads it.
    int (TExportHTMLForm::*read)() const;
    int fallback;
  } cases[] = {
      {fWizard.sePreviewImageWidth, &TExportHTMLForm::PreviewImageDimensionWidth, 740},
      {fWizard.sePreviewImageHeight, &TExportHTMLForm::PreviewImageDimensionHeight, 80},
      {fWizard.sePreviewFontSize, &TExportHTMLForm::PreviewImageFontSize, 36},
      {fWizard.sePreviewLeftMargin, &TExportHTMLForm::PreviewImageLeftMargin, 12},
  };
  for (const Case& c : cases) {
    // Read before anything is changed, this is the value the wizard starts with; the same number
    // has to come back for letters below.
    EXPECT_EQ((fWizard.*c.read)(), c.fallback);
    // A negative number is still a number: -5 is returned as it is and not replaced by the
    // fallback.
    c.edit->setValue(-5);
    EXPECT_EQ((fWizard.*c.read)(), -5);
    // Typed letters stay in the edit and count as the default.
    c.edit->setFocus();
    // With "-5" selected the typed letters replace it; otherwise they would be added to it and the
    // text would not be "abc".
    c.edit->selectAll();
    QTest::keyClicks(c.edit, "abc");
    EXPECT_EQ(c.edit->text(), "abc");
    EXPECT_EQ((fWizard.*c.read)(), c.fallback);
  }
  EXPECT_EQ(fWizard.PreviewImageText(), "{Font_Name}");
  EXPECT_EQ(fWizard.PreviewImageForeground(), TExportHTMLForm::kColorBlack);
  EXPECT_EQ(fWizard.PreviewImageBackground(), TExportHTMLForm::kColorWindow);
  EXPECT_EQ(fWizard.FolderOutput(), TExportHTMLForm::DefaultOutputFolder());
  EXPECT_TRUE(fWizard.OverwriteFiles());
  EXPECT_TRUE(fWizard.OpenMainPage());
  EXPECT_TRUE(fWizard.PreviewImageTransparent());
}

TEST_F(Wizard, TheTemplateAndColourControlsFollowTheirBoxes) {
  // Without a stored template folder the default template is used.
  EXPECT_TRUE(fWizard.UseDefaultTemplate());
  EXPECT_FALSE(fWizard.edFolderInput->isEnabled());
  EXPECT_FALSE(fWizard.btnFolderInput->isEnabled());
  fWizard.cbUseDefaultTemplate->setChecked(false);
  EXPECT_TRUE(fWizard.edFolderInput->isEnabled());
  EXPECT_TRUE(fWizard.btnFolderInput->isEnabled());
  // The background colour can be chosen only while the preview is not transparent, and transparent
  // is the starting state.
  EXPECT_FALSE(fWizard.btnColorB->isEnabled());
  fWizard.cbPreviewImageTransparent->setChecked(false);
  EXPECT_TRUE(fWizard.btnColorB->isEnabled());
  EXPECT_TRUE(fWizard.btnColorF->isEnabled());

  // Browse shows the chosen folder without its trailing separator; a
  // cancelled pick keeps the edit.
  const fs::path chosen = fDir / "picked";
  fs::create_directories(chosen);
  std::string started;
  bool confirm = true;
  // The picker is shared by the whole program, so the previous one is kept. The lambda refers to
  // locals of this test and must be replaced before they go out of scope.
  auto old = filesystem::TSelectFolderEx::SetPicker(
      [&](const std::string& aStart, const std::string&, std::string& aChosen) {
        started = aStart;
        // The path is handed over even when confirm is false, so the cancelled pick below shows
        // that the return value alone decides.
        aChosen = chosen.string() + "/";
        return confirm;
      });
  fWizard.edFolderOutput->setText("/start/here");
  fWizard.BrowseFolder(fWizard.edFolderOutput);
  // The edit's text is where the picker starts.
  EXPECT_EQ(started, "/start/here");
  EXPECT_EQ(fWizard.FolderOutput(), chosen.string());
  confirm = false;
  fWizard.BrowseFolder(fWizard.edFolderInput);
  EXPECT_EQ(fWizard.FolderInput(), "");
  filesystem::TSelectFolderEx::SetPicker(old);
}

// The index counts the cards from 1. The states are taken in the order 2, 3, 1, so going back to
// an earlier card is covered too.
TEST_F(Wizard, ScreenshotStates) {
  fWizard.PrepareScreenshot(2);
  EXPECT_EQ(fWizard.CardPanel1->currentWidget(), fWizard.CardWeb);
  EXPECT_FALSE(fWizard.btnBack->isHidden());
  EXPECT_FALSE(fWizard.FolderOutput().empty());
  fWizard.PrepareScreenshot(3);
  EXPECT_EQ(fWizard.CardPanel1->currentWidget(), fWizard.CardImage);
  EXPECT_EQ(fWizard.btnNext->text(), "&Finish");
  fWizard.PrepareScreenshot(1);
  EXPECT_EQ(fWizard.CardPanel1->currentWidget(), fWizard.CardStep1);
  // A try block instead of EXPECT_THROW, because the message is checked as well. ADD_FAILURE is
  // reached only if index 4, one past the last card, raises nothing.
  try {
    fWizard.PrepareScreenshot(4);
    ADD_FAILURE() << "no error";
  } catch (const EExportHTMLFormException& e) {
    EXPECT_EQ(e.Message(), "Unknown screenshot index 4");
  }
}

} // namespace
} // namespace htmlexport_test
} // namespace
} // namespace qv::forms
