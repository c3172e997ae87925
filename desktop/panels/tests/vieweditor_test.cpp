// The view editor's source text: what each form state writes, in its
// order, and that reading the text back restores the form.
#include "desktop/panels/vieweditor.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QListWidget>

#include <gtest/gtest.h>

#include <functional>

namespace qv::desktop {
namespace {
namespace vieweditor_test {

// Gives -1 when the box does not offer the tag.
int FeatureIndex(QComboBox* aBox, std::uint32_t aTag) { return aBox->findData(aTag); }

constexpr std::uint32_t kLiga = 1634167148;  // "liga", first character lowest
// Packed like kLiga, first character in the lowest byte, which makes 1852990827. The shifts bind
// tighter than the bitwise or, so no brackets are needed.
constexpr std::uint32_t kKern = 'k' | 'e' << 8 | 'r' << 16 | 'n' << 24;

// One round trip. CheckBack is separate from Fill because reading the text back need not give the
// same boxes that were filled, only the same text.
struct TEditorCase {
  const char* Name;
  std::function<void(TViewEditorForm&)> Fill;
  std::string Text;  // the source written without [ident]
  std::function<void(TViewEditorForm&)> CheckBack;  // after reading Text into a fresh form
};

TEST(ViewEditor, SourceTextsAreWrittenInOrderAndReadBack) {
  const TEditorCase cases[] = {
      {"width between condensed and expanded",
       [](TViewEditorForm& f) {
         // The operator is chosen first, as a user would do it. The left end goes to "width" and
         // the right end to "widthr", and the text lists the right end before the left.
         f.cmbWidth->setCurrentText("BETWEEN");
         f.cmbWidthLeft->setCurrentText("Condensed");
         f.cmbWidthRight->setCurrentText("Expanded");
       },
       "[fields]\r\nwidthop=between\r\nwidthr=7\r\nwidth=3\r\n",
       [](TViewEditorForm& f) {
         EXPECT_EQ(f.cmbWidth->currentText(), "BETWEEN");
         EXPECT_EQ(f.cmbWidthLeft->currentText(), "Condensed");
         EXPECT_EQ(f.cmbWidthRight->currentText(), "Expanded");
         EXPECT_TRUE(f.cmbWidthRight->isEnabled());
       }},
      {"weight between bold and black, not italic",
       [](TViewEditorForm& f) {
         f.cmbItalic->setCurrentText("No");
         f.cmbWeight->setCurrentText("BETWEEN");
         f.cmbWeightLeft->setCurrentText("Bold");
         f.cmbWeightRight->setCurrentText("Black");
       },
       "[fields]\r\nitalic=0\r\nweightop=between\r\nweightr=900\r\nweight=700\r\n",
       [](TViewEditorForm& f) {
         EXPECT_EQ(f.cmbItalic->currentText(), "No");
         EXPECT_EQ(f.cmbWeightLeft->currentText(), "Bold");
         EXPECT_EQ(f.cmbWeightRight->currentText(), "Black");
       }},
      {"features of the second and third boxes close up",
       [](TViewEditorForm& f) {
         // The first box stays empty. The text numbers the features without a gap, so "liga" lands
         // in "features" and "kern" in "features2", and reading puts them into the first and
         // second boxes.
         f.cmbFeature2->setCurrentIndex(FeatureIndex(f.cmbFeature2, kLiga));
         f.cmbFeature3->setCurrentIndex(FeatureIndex(f.cmbFeature3, kKern));
       },
       "[fields]\r\nfeatures=1634167148\r\nfeatures2=" + std::to_string(kKern) + "\r\n",
       [](TViewEditorForm& f) {
         EXPECT_EQ(f.cmbFeature1->currentData().toUInt(), kLiga);
         EXPECT_EQ(f.cmbFeature2->currentData().toUInt(), kKern);
         EXPECT_EQ(f.cmbFeature3->currentIndex(), 0);
       }},
      {"blank note and tags write no key",
       [](TViewEditorForm& f) {
         // Blanks alone count as empty. With no key left to write, the [fields] heading is dropped
         // as well and the text is empty.
         f.edNote->setText("   ");
         f.mmoTags->setPlainText(" \n ");
       },
       "", [](TViewEditorForm& f) { EXPECT_EQ(f.edNote->text(), ""); }},
      {"note and tags trimmed; classification and yes/no boxes",
       [](TViewEditorForm& f) {
         // Outer blanks go, but the quotes inside the note are written as they are, without
         // escaping.
         f.edNote->setText("  old 'quote' ");
         f.mmoTags->setPlainText(" Serif,-Old ");
         f.cmbClassification->setCurrentText("Sans");
         f.cmbMono->setCurrentText("Yes");
         f.cmbResAvail->setCurrentText("Not available");
       },
       "[fields]\r\nmonospaced=1\r\navailable=0\r\nclassificationop=is\r\nclassification=2\r\ncommentop=like\r\n"
       "comment=old 'quote'\r\ntags=Serif,-Old\r\n",
       [](TViewEditorForm& f) {
         EXPECT_EQ(f.edNote->text(), "old 'quote'");
         EXPECT_EQ(f.mmoTags->toPlainText(), "Serif,-Old");
         EXPECT_EQ(f.cmbClassification->currentText(), "Sans");
         EXPECT_EQ(f.cmbMono->currentText(), "Yes");
         EXPECT_EQ(f.cmbResAvail->currentText(), "Not available");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new form for every case, so no state carries over from the one before.
    TViewEditorForm form(nullptr, nullptr, nullptr);
    c.Fill(form);
    EXPECT_EQ(form.ToIniString(false), c.Text);
    TViewEditorForm back(nullptr, nullptr, nullptr);
    back.FromIni(c.Text);
    // The text has no [ident] section and so no name, which leaves the form with its name for a
    // new view.
    EXPECT_EQ(back.EditingView(), "New View");
    // Reading sets many boxes, but that must not count as an edit by the user.
    EXPECT_FALSE(back.IsDirty());
    c.CheckBack(back);
    // Writing again must give the identical text; this catches a value that is read into the right
    // box but lost or reordered on the way out.
    EXPECT_EQ(back.ToIniString(false), c.Text);
  }
}

TEST(ViewEditor, ReadingIsForgivingAndClearingEmptiesTheText) {
  TViewEditorForm form(nullptr, nullptr, nullptr);
  // Mixes usable and unusable values in one text: a bad entry must fall back by itself and leave
  // its neighbours readable.
  form.FromIni("[ident]\r\ndispname=Mine\r\n[fields]\r\nregular=x\r\nitalic=2\r\nweightop=IS\r\nweight=700\r\n"
               "widthop=between\r\nwidth=3\r\nwidthr=4\r\nfeatures=12\r\nclassification=9\r\n");
  EXPECT_EQ(form.EditingView(), "Mine");
  EXPECT_EQ(form.cmbRegular->currentText(), "No");  // not a number
  // Any number but 0 would be too much to claim from one case; here 2 reads as yes and is written
  // back as 1.
  EXPECT_EQ(form.cmbItalic->currentText(), "Yes");
  EXPECT_EQ(form.cmbWeight->currentIndex(), 0);     // operators are compared exactly
  EXPECT_EQ(form.cmbWidthRight->currentText(), "Semi-condensed");
  EXPECT_EQ(form.cmbFeature1->currentIndex(), 0);   // no registered feature has that tag
  EXPECT_EQ(form.cmbClassification->currentIndex(), 0);
  // What could not be read is gone from the output: the weight of 700 disappears with its unknown
  // operator, as do the feature and the classification. The keys also return to the form's own
  // order, with "widthr" before "width".
  EXPECT_EQ(form.ToIniString(true),
            "[ident]\r\ndispname=Mine\r\n[fields]\r\nregular=0\r\nitalic=1\r\nwidthop=between\r\nwidthr=4\r\nwidth=3\r\n");

  form.ClearForm();
  EXPECT_EQ(form.ToIniString(false), "");
  EXPECT_FALSE(form.IsDirty());
  EXPECT_FALSE(form.cmbWeightLeft->isEnabled());
  // The right end goes back to the widest entry, not to the first in the list; the text read above
  // had left it at "Semi-condensed".
  EXPECT_EQ(form.cmbWidthRight->currentText(), "Ultra-expanded");
}

TEST(ViewEditor, RangeBoxesFollowEachOtherAndChangesMarkTheForm) {
  TViewEditorForm form(nullptr, nullptr, nullptr);
  EXPECT_FALSE(form.acSaveView->isEnabled());
  EXPECT_FALSE(form.cmbWeightLeft->isEnabled());
  // ABOVE needs a single bound, so the left box alone becomes usable; the right one is for
  // BETWEEN.
  form.cmbWeight->setCurrentText("ABOVE");
  EXPECT_TRUE(form.IsDirty());
  EXPECT_TRUE(form.acSaveView->isEnabled());
  EXPECT_TRUE(form.cmbWeightLeft->isEnabled());
  EXPECT_FALSE(form.cmbWeightRight->isEnabled());
  form.cmbWeight->setCurrentText("BETWEEN");
  form.cmbWeightRight->setCurrentText("Normal");
  // Bold lies above the right end Normal, so the right box is pulled up to Bold. Below, Light as
  // right end pulls the left box down: the box changed last wins, and the range cannot end up
  // reversed.
  form.cmbWeightLeft->setCurrentText("Bold");
  EXPECT_EQ(form.cmbWeightRight->currentText(), "Bold");
  form.cmbWeightRight->setCurrentText("Light");
  EXPECT_EQ(form.cmbWeightLeft->currentText(), "Light");
}

TEST(SaveView, BlankNamesCannotBeSavedAndAnExistingNameAsks) {
  int asked = 0;
  int answer = QMessageBox::No;
  // The question is answered by this callback instead of a message box. It captures the answer by
  // reference, so the test can switch from No to Yes between two saves.
  TSaveViewForm form(nullptr, [&](const QString&, int) {
    ++asked;
    return answer;
  });
  form.lbViews->addItem("Bold Serif");
  // Shown first, because the checks below tell an open dialog from a closed one by its visibility.
  form.show();
  form.edViewName->setText("   ");
  EXPECT_FALSE(form.btnSave->isEnabled());
  form.edViewName->setText("bold serif ");  // blanks around the name do not count
  // The name differs from the listed "Bold Serif" in case too and still counts as existing.
  form.Save();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(form.isVisible());  // No keeps the dialog open
  answer = QMessageBox::Yes;
  form.Save();
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Accepted);
  // The trimming serves the comparison; the name itself is handed out as typed, with its trailing
  // blank.
  EXPECT_EQ(form.ViewName(), "bold serif ");
}

} // namespace vieweditor_test
} // namespace
} // namespace qv::desktop
