/*
 * Checks the window side of localisation on a sample form. PerformLocalization walks a form and
 * records its named components in the manager's collector; Deploy writes these as language files,
 * Load reads a folder of them, and TrySetLang puts the chosen language's texts on the live form.
 * Most tests therefore build a Localization first, then a form, then switch languages and compare
 * captions. The last ones cover message and colour dialogs and the text measurer, which need no
 * manager.
 */
#include "desktop/ncl/languagemanager.h"
#include "desktop/vcl/forms.h"
#include "testing/temp_root.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using namespace qv;
namespace fs = std::filesystem;

namespace qv {

// The label's key is "Frames.SampleFrame.lblFrame": it follows the class name, not the object name
// "frmSample". Q_OBJECT matters here, as without it metaObject() would report the base class.
class TSampleFrame : public TFrame {
  Q_OBJECT

public:
  explicit TSampleFrame(QWidget* aParent) : TFrame(aParent) {
    setObjectName("frmSample");
    lblFrame = new QLabel("Frame text", this);
    lblFrame->setObjectName("lblFrame");
  }
  QLabel* lblFrame;
};

// Controls in nested layouts and containers, named and not.
class TSampleForm : public QDialog {
  Q_OBJECT

public:
  TSampleForm() {
    setWindowTitle("Sample");
    auto* layout = new QVBoxLayout(this);
    grpOptions = new QGroupBox("Options", this);
    grpOptions->setObjectName("grpOptions");
    layout->addWidget(grpOptions);
    auto* inner = new QVBoxLayout(grpOptions);
    // This wrapper has no name, yet the walk must pass through it to reach chkHidden. It has no
    // layout either, so the size given to the check box below stays 200.
    auto* unnamed = new QWidget(grpOptions);
    inner->addWidget(unnamed);
    chkHidden = new QCheckBox("Show hidden fonts", unnamed);
    chkHidden->setObjectName("chkHidden");
    chkHidden->resize(200, 20);
    btnOK = MakeButton("btnOK", "OK", "Accept the choice");
    btnCancel = MakeButton("btnCancel", "Cancel", "");
    // An empty name keeps this button out of the collector, and no language change may touch it.
    btnAnonymous = MakeButton("", "Anonymous", "");
    lblFound = new QLabel("Fonts found", this);
    lblFound->setObjectName("lblFound");
    cbxSort = new QComboBox(this);
    cbxSort->setObjectName("cbxSort");
    cbxSort->addItems({"Name", "Size"});
    frame = new TSampleFrame(this);
    actRefresh = new QAction("&Refresh", this);
    actRefresh->setObjectName("actRefresh");
    // The element type is spelled out because the pointers are of different classes and a bare
    // braced list could not be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{btnOK, btnCancel, btnAnonymous, lblFound, cbxSort, frame})
      layout->addWidget(w);
  }

  QPushButton* MakeButton(const char* aName, const char* aText, const char* aHint) {
    auto* button = new QPushButton(aText, this);
    button->setObjectName(aName);
    button->setToolTip(aHint);
    button->resize(75, 25);
    return button;
  }

  // Qt's parent chain owns these objects and deletes them with the form; the pointers only give
  // the tests access.
  QGroupBox* grpOptions;
  QCheckBox* chkHidden;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnAnonymous;
  QLabel* lblFound;
  QComboBox* cbxSort;
  TSampleFrame* frame;
  QAction* actRefresh;
};

} // namespace qv

namespace {
namespace languagemanager_test {

// Clears what an earlier run left, so that only the given files can be loaded. Each test passes
// its own folder name, or they would delete each other's files. Binary mode keeps line feeds and
// UTF-8 bytes as written.
fs::path LanguageFolder(const std::string& aName, const std::vector<std::pair<std::string, std::string>>& aFiles) {
  fs::path dir = qv::testing::ScratchDir(aName.c_str());
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [name, text] : aFiles)
    std::ofstream(dir / name, std::ios::binary) << text;
  return dir;
}

std::set<std::string> ElementNames(TTranslationRepository& aRepository) {
  std::set<std::string> names;
  for (size_t i = 0; i < aRepository.Count(); ++i)
    names.insert(aRepository.Items(i).fName);
  return names;
}

// Every caption a user reads on the sample form.
std::vector<QString> Captions(const TSampleForm& aForm) {
  // The order is fixed because tests compare two such lists position by position. btnAnonymous is
  // missing on purpose: it is never translated.
  return {aForm.windowTitle(),         aForm.grpOptions->title(),     aForm.chkHidden->text(),
          aForm.btnOK->text(),         aForm.btnOK->toolTip(),        aForm.btnCancel->text(),
          aForm.lblFound->text(),      aForm.cbxSort->itemText(0),    aForm.cbxSort->itemText(1),
          aForm.frame->lblFrame->text(), aForm.actRefresh->text()};
}

// A manager with its window side, as the desktop program has one.
struct Localization {
  // Must stay ahead of windows, which is constructed with a reference to it and is destroyed
  // before it.
  TLanguageManager manager;
  TWindowLocalization windows{manager};
};


TEST(WindowLocalization, ComponentsAreKeyedByTheirOwner) {
  // Declared before the form, so the form is destroyed while the manager still exists.
  Localization l;
  TSampleForm form;
  l.windows.PerformLocalization(&form);
  const std::set<std::string> expected = {
      "Forms.SampleForm",           "Forms.SampleForm.grpOptions", "Forms.SampleForm.chkHidden",
      "Forms.SampleForm.btnOK",     "Forms.SampleForm.btnCancel",  "Forms.SampleForm.lblFound",
      "Forms.SampleForm.cbxSort",   "Frames.SampleFrame.lblFrame", "Forms.SampleForm.actRefresh"};
  // Keys are flat: chkHidden sits inside grpOptions but hangs directly below the form. The frame
  // itself, the wrapper and the nameless button have no entry.
  EXPECT_EQ(ElementNames(l.manager.Collector()), expected);
  EXPECT_EQ(l.manager.Collector().FindElement("Forms.SampleForm.chkHidden")->fWidth, 170);

  // Twice: once more recorded, nothing new; a form already localised is not walked again.
  l.windows.PerformLocalization(&form);
  EXPECT_EQ(l.manager.Collector().FindElement("Forms.SampleForm.btnOK")->fTouched, 1);
  // Takes no form, yet reaches this one: the count goes from 1 to 2 for every expected key, and no
  // key is added.
  l.manager.PerformGlobalLocalization();
  EXPECT_EQ(ElementNames(l.manager.Collector()), expected);
  for (const std::string& name : expected)
    EXPECT_EQ(l.manager.Collector().FindElement(name)->fTouched, 2) << name;

  // Made later for the form: keyed under the form, with what lies below it.
  auto* panel = new QWidget(&form);
  panel->setObjectName("pnlExtra");
  auto* extra = new QLabel("Extra", new QWidget(panel));
  extra->setObjectName("lblExtra");
  // The first argument supplies the key's prefix, the second the place to start. The label's own
  // parent is unnamed, which does not stop the walk.
  l.windows.PerformLocalization(&form, panel);
  EXPECT_NE(l.manager.Collector().FindElement("Forms.SampleForm.lblExtra"), nullptr);
  // A component without a name is not localised, nor what lies below it.
  auto* nameless = new QWidget(&form);
  (new QLabel("Hidden", nameless))->setObjectName("lblNameless");
  // Here the starting component itself is unnamed, and that does stop it.
  l.windows.PerformLocalization(&form, nameless);
  EXPECT_EQ(l.manager.Collector().FindElement("Forms.SampleForm.lblNameless"), nullptr);
}

TEST(WindowLocalization, RegionalThenLanguageThenEnglish) {
  Localization l;
  // Each text exercises one step of the fallback. btnOK is in both French files and takes
  // "Correct" from fr-CA; btnCancel is only in fr; lblFound is only in en; grpOptions is found
  // under Globals; chkHidden is in none and keeps its text.
  l.manager.Load(LanguageFolder("wl-fallback",
                                {{"lang.en", "_meta.locale = \"en\";\nForms.SampleForm.lblFound = \"Fonts found (en)\";\n"
                                             "Frames.SampleFrame.lblFrame = \"Frame (en)\";"},
                                 {"lang.fr", "_meta.locale = \"fr\";\nForms.SampleForm.btnCancel = \"Annuler\";\n"
                                             "Forms.SampleForm.btnOK = \"D'accord\";\n"
                                             "Globals.grpOptions = \"Options globales\";\n"
                                             "Forms.SampleForm.cbxSort.Items[0] = \"Nom\";\n"
                                             "Forms.SampleForm.cbxSort.Items[1] = \"Taille\";"},
                                 {"lang.fr-CA", "_meta.locale = \"fr-CA\";\nForms.SampleForm.btnOK = \"Correct\";\n"
                                                "Forms.SampleForm.btnOK.Hint = \"Accepter\";\n"
                                                "Forms.SampleForm = \"Exemple\";"}})
                     .string());
  TSampleForm form;
  form.cbxSort->setCurrentIndex(1);
  // The form was never passed to PerformLocalization, so the switch has to find it. With false as
  // second argument the texts are in place on return.
  ASSERT_TRUE(l.manager.TrySetLang("fr-CA", false));
  EXPECT_EQ(form.windowTitle(), "Exemple");
  EXPECT_EQ(form.btnOK->text(), "Correct");
  EXPECT_EQ(form.btnOK->toolTip(), "Accepter");
  EXPECT_EQ(form.btnCancel->text(), "Annuler");
  EXPECT_EQ(form.grpOptions->title(), "Options globales");
  EXPECT_EQ(form.lblFound->text(), "Fonts found (en)");
  EXPECT_EQ(form.frame->lblFrame->text(), "Frame (en)");
  EXPECT_EQ(form.cbxSort->itemText(1), "Taille");
  EXPECT_EQ(form.cbxSort->currentIndex(), 1);
  EXPECT_EQ(form.chkHidden->text(), "Show hidden fonts");
}

TEST(WindowLocalization, DeployedEnglishLoadsBackToTheFormsTexts) {
  const fs::path dir = LanguageFolder("wl-deploy", {});
  Localization l;
  TSampleForm form;
  // Quotes and a line break have to survive being written to the file and parsed again. The text
  // is set before the walk, which is what records it.
  form.lblFound->setText("Fonts \"found\"\nin two lines");
  l.windows.PerformLocalization(&form);
  TTranslationRepository& collector = l.manager.Collector();
  collector.LanguageDefinitions().Add({"en", "English", TPluralForms::Form2a, "", TLangSetState::Default});
  collector.Deploy(dir.string());

  TTranslation english;
  english.LoadFromFile((dir / "lang.en").string());
  const auto text = [&](const char* aKey) {
    // A missing key yields a readable placeholder, so the comparison fails with the key's name
    // instead of dereferencing null.
    const TDetailedTranslationItem* item = english.FindTranslation(aKey);
    return item ? QStringFromText(item->Text()) : QString("(missing %1)").arg(aKey);
  };
  EXPECT_EQ(text("Forms.SampleForm"), form.windowTitle());
  EXPECT_EQ(text("Forms.SampleForm.grpOptions"), form.grpOptions->title());
  EXPECT_EQ(text("Forms.SampleForm.chkHidden"), form.chkHidden->text());
  EXPECT_EQ(text("Forms.SampleForm.btnOK"), form.btnOK->text());
  EXPECT_EQ(QStringFromText(english.FindTranslation("Forms.SampleForm.btnOK")->Hint()), form.btnOK->toolTip());
  EXPECT_EQ(text("Forms.SampleForm.lblFound"), form.lblFound->text());
  EXPECT_EQ(text("Frames.SampleFrame.lblFrame"), form.frame->lblFrame->text());
  EXPECT_EQ(text("Forms.SampleForm.actRefresh"), form.actRefresh->text());
  EXPECT_EQ(english.FindTranslation("Forms.SampleForm.cbxSort")->Items(), (std::vector<std::string>{"Name", "Size"}));
  EXPECT_EQ(english.FindTranslation("Forms.SampleForm.btnCancel")->Has(TItemPropertyType::Hint), false);
}

TEST(WindowLocalization, MarkingFileBracketsEveryCaption) {
  // The marking file holds no texts of its own. Deploy adds the English file beside it before
  // Load, and the captions then come out as English in brackets: "OK" becomes "[OK]".
  const fs::path dir = LanguageFolder("wl-marking", {{"lang.marking", "_meta.locale = \"[--]\";\n"
                                                                      "_meta.language = \"Marking\";"}});
  Localization l;
  TSampleForm form;
  const std::vector<QString> english = Captions(form);
  l.windows.PerformLocalization(&form);
  l.manager.Collector().LanguageDefinitions().Add({"en", "English", TPluralForms::Form2a, "", TLangSetState::Default});
  l.manager.Collector().Deploy(dir.string());
  l.manager.Load(dir.string());
  ASSERT_TRUE(l.manager.TrySetLang("[--]", false));
  const std::vector<QString> marked = Captions(form);
  ASSERT_EQ(marked.size(), english.size());
  for (size_t i = 0; i < marked.size(); ++i)
    EXPECT_EQ(marked[i], "[" + english[i] + "]");
  EXPECT_EQ(form.btnAnonymous->text(), "Anonymous");
  // Back to English: the texts of the English file.
  ASSERT_TRUE(l.manager.TrySetLang("en", false));
  // Compared with the captions taken before any switch, so a leftover bracket would show.
  EXPECT_EQ(Captions(form), english);
}

TEST(WindowLocalization, ReadingDirectionFollowsTheLanguage) {
  Localization l;
  l.manager.Load(LanguageFolder("wl-rtl", {{"lang.he", "_meta.locale = \"he\";\nForms.SampleForm = \"\xD7\x93\";"},
                                           {"lang.en", "_meta.locale = \"en\";"}})
                     .string());
  l.manager.SetUpdateBiDi(true);
  TSampleForm form;
  ASSERT_TRUE(l.manager.TrySetLang("he", false));
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(form.windowTitle(), "\xD7\x93");
  ASSERT_TRUE(l.manager.TrySetLang("en", true));
  // Applied on the GUI thread's next turn, not before TrySetLang returns.
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
  // Runs the queued switch. The layout direction is application-wide, so ending left-to-right also
  // keeps later tests from running mirrored.
  QCoreApplication::processEvents();
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
}

TEST(WindowLocalization, DestroyedFormsAreForgotten) {
  Localization l;
  auto* form = new TSampleForm;
  l.windows.PerformLocalization(form);
  EXPECT_FALSE(l.manager.AddMainControl(form));
  // Kept only as a value to compare, not dereferenced after the delete. A later form may get the
  // same address and must not pass for one already known.
  const void* address = form;
  delete form;
  EXPECT_TRUE(l.manager.AddMainControl(address));
}

TEST(WindowLocalization, MessageDialogDefaultButton) {
  struct Case {
    TMsgDlgButtons buttons;
    QString defaultCaption;
    int result;
  };
  // The default does not depend on Yes alone: with OK and Yes both offered, OK wins, and with
  // neither, Retry does.
  const Case cases[] = {
      {{mbAbort, mbRetry, mbIgnore}, "&Retry", mrRetry},
      {{mbYes, mbNo, mbCancel}, "&Yes", mrYes},
      {{mbOK, mbCancel, mbYes}, "OK", mrOk},
  };
  for (const Case& c : cases) {
    QString seen;
    QStringList captions;
    // The dialog call below blocks, so the timer fires inside its event loop and does the user's
    // part. The locals captured by reference outlive it.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box)
        return;
      for (QAbstractButton* button : box->buttons())
        captions << button->text();
      // Without a default button the first one is clicked, so the dialog still closes and the
      // empty caption reports the failure.
      seen = box->defaultButton() ? box->defaultButton()->text() : QString();
      (box->defaultButton() ? static_cast<QAbstractButton*>(box->defaultButton()) : box->buttons().first())->click();
    });
    EXPECT_EQ(LocalizedMessageDlg("Replace the font?", mtConfirmation, c.buttons, 0), c.result);
    EXPECT_EQ(seen, c.defaultCaption);
    EXPECT_EQ(captions.size(), 3);
  }
}

TEST(WindowLocalization, ColourDialogKeepsConfirmedCustomColours) {
  QColorDialog dialog;
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  QColor color(Qt::green);
  QTimer::singleShot(0, [&] {
    // Custom colours are static in QColorDialog and outlast the dialog. Round one confirms red,
    // round two finds red, sets yellow and cancels, and round three must find red again.
    QColorDialog::setCustomColor(0, Qt::red);
    dialog.setCurrentColor(Qt::blue);
    dialog.accept();
  });
  ASSERT_TRUE(ExecuteColorDialog(dialog, color));
  EXPECT_EQ(color, QColor(Qt::blue));

  QColor preset;
  QTimer::singleShot(0, [&] {
    preset = QColorDialog::customColor(0);
    QColorDialog::setCustomColor(0, Qt::yellow);
    dialog.reject();
  });
  EXPECT_FALSE(ExecuteColorDialog(dialog, color));
  EXPECT_EQ(preset, QColor(Qt::red));
  EXPECT_EQ(color, QColor(Qt::blue));

  QTimer::singleShot(0, [&] {
    preset = QColorDialog::customColor(0);
    dialog.reject();
  });
  EXPECT_FALSE(ExecuteColorDialog(dialog, color));
  EXPECT_EQ(preset, QColor(Qt::red));
}

TEST(WindowLocalization, TextMeasurer) {
  TQtTextMeasurer measurer;
  const TTextExtent one = measurer.Measure("W", 1000, 200, false);
  const TTextExtent eight = measurer.Measure("WWWWWWWW", 1000, 200, false);
  // Fatal, because the width serves as a unit below and zero would make those checks meaningless.
  ASSERT_GT(one.Width, 0);
  EXPECT_GT(eight.Width, 6 * one.Width);
  EXPECT_EQ(eight.Height, one.Height);
  // Access-key marks take no room; word wrap breaks at the rectangle's width.
  EXPECT_EQ(measurer.Measure("&File", 1000, 200, false).Width, measurer.Measure("File", 1000, 200, false).Width);
  // Three W's leave too little room for six words, so the text must wrap to more than two lines.
  const TTextExtent wrapped = measurer.Measure("one two three four five six", 3 * one.Width, 400, true);
  EXPECT_GT(wrapped.Height, 2 * one.Height);
  // \r\n has to count as one break: more than one line high, but less than three.
  const int twoLines = measurer.Measure("two\r\nlines", 1000, 200, true).Height;
  EXPECT_GT(twoLines, one.Height);
  EXPECT_LT(twoLines, 3 * one.Height);
}

} // namespace languagemanager_test
} // namespace

#include "languagemanager_test.moc"
