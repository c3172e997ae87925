// The print settings dialog against the real service's settings: what a
// fresh installation shows, what is stored for texts that are no numbers,
// a stored page kind outside the four, and the description of a kind.
#include "desktop/printing/forms/printsettings.h"
#include "desktop/printing/tests/printing_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace qv::forms {
namespace {
namespace printsettings_test {
namespace {

using namespace desktop::printing_testing;

// Starts a service with no corpus fonts for each test, since the dialog needs just the settings.
// Settings() gives the client's view of them, while Stored() asks the catalogue, so a test can
// tell a value set in the window from one that has reached the service.
class PrintSettingsDialog : public ::testing::Test {
protected:
  void SetUp() override {
    // The records are shared by the tests of this process, and LoadPrintSettings overwrites them,
    // so a left margin of 12.5 from one test would otherwise show up in the next.
    PrintSettingsRecords() = DefaultPrintSettings();
    fPrinting = std::make_unique<PrintingFixture>(std::vector<CorpusFont>{});
    ASSERT_TRUE(fPrinting->Start());
  }
  void TearDown() override { fPrinting.reset(); }
  desktop::TGlyphwardenSettings& Settings() { return *fPrinting->fModules.settings; }
  // The value the service keeps (empty while it has none).
  static std::string Stored(const char* aName) {
    // Each row of the answer ends in a newline, which is why the expected texts below read "18\n"
    // and not "18".
    return Catalogue(std::string("SELECT value FROM settings WHERE section = 'printing' AND name = '") + aName + "'");
  }

  std::unique_ptr<PrintingFixture> fPrinting;
};

TEST_F(PrintSettingsDialog, FreshSettingsAndWhatIsStored) {
  TPrintSettingsForm form(fPrinting->Context());
  form.Initialize();
  EXPECT_EQ(form.windowTitle(), "Print Options");
  EXPECT_EQ(form.pcOptions->currentIndex(), 0);
  for (QDoubleSpinBox* margin : {form.seMarginTop, form.seMarginBottom, form.seMarginLeft, form.seMarginRight})
    EXPECT_DOUBLE_EQ(margin->value(), 20.0) << margin->objectName().toStdString();
  EXPECT_EQ(form.cmbHeaderLeft->currentText(), "{Title}");
  EXPECT_EQ(form.cmbHeaderRight->currentText(), "{Date_Time}");
  EXPECT_EQ(form.cmbFooterRight->currentText(), "Page {Page_Number} of {Number_Of_Pages}");
  EXPECT_TRUE(form.cmbFooterLeft->currentText().startsWith("Printed with Glyphwarden from Quorvane."));
  EXPECT_EQ(form.cmbFontSize->currentText(), "18");
  EXPECT_EQ(form.cmbMaxPages->currentText(), "2");
  EXPECT_TRUE(form.cbHeaderLine->isChecked());
  EXPECT_TRUE(form.rbFontInformation->isChecked());
  EXPECT_TRUE(form.rbAllFonts->isChecked());
  EXPECT_EQ(form.PrintOptions(), poFontInformation);
  EXPECT_EQ(form.memParagraph->toPlainText().count('\n'), 2);
  EXPECT_EQ(form.lblPrinterName->text(), "Print to File (PDF)");
  EXPECT_TRUE(form.lblDescription->text().startsWith("Prints one font per page."));

  form.rbFontListing->setChecked(true);
  EXPECT_EQ(form.lblDescription->text(), "Prints several fonts per page.");
  // Neither "x" nor "many" is a number; the stored values checked below are still the 18 and the 2
  // that the fresh dialog showed.
  form.cmbFontSize->setEditText("x");
  form.cmbMaxPages->setEditText("many");
  form.seMarginLeft->setValue(12.5);
  form.cmbHeaderLeft->setEditText("{Title} - {Page_Number}");
  form.Finalize();
  EXPECT_EQ(form.PrintOptions(), poFontListing);
  // Finalize does not promise that the service has the values yet, so the test waits for the
  // layout to arrive; the Stored checks after it read once.
  ASSERT_TRUE(SpinUntil([] { return Stored("layout") == "2\n"; })) << Stored("layout");
  EXPECT_EQ(Stored("content.textsize"), "18\n");
  EXPECT_EQ(Stored("maxpages"), "2\n");
  EXPECT_EQ(Stored("header.txt.left"), "{Title} - {Page_Number}\n");
  // The default of 0 differs from both 12.5 and the fresh 20, so a value that was never written
  // fails here.
  EXPECT_DOUBLE_EQ(Settings().ReadFloat(kPrintingSection, "metrics.left", 0), 12.5);
  EXPECT_EQ(Stored("content.paragraph").find("\r\n") != std::string::npos, true) << "lines kept with CR LF";

  // What the renderers read afterwards.
  LoadPrintSettings(Settings());
  // The records still held the defaults until this load, so these checks cover the way from the
  // stored values back into what is printed.
  EXPECT_EQ(PrintSettingsRecords().Layout, poFontListing);
  EXPECT_EQ(PrintSettingsRecords().Texts.FontSize, 18);
  EXPECT_DOUBLE_EQ(PrintSettingsRecords().Margins.Left, 12.5);
}

TEST_F(PrintSettingsDialog, AStoredKindBeyondTheFourOpensAsFontInformation) {
  // Kind 3 is the last one with a radio button of its own, and 7 lies past it; together they test
  // both sides of the limit.
  Settings().WriteInteger(kPrintingSection, "layout", 3);
  {
    // The inner block destroys this form before 7 is stored, so the second form starts from the
    // new value.
    TPrintSettingsForm form(fPrinting->Context());
    form.Initialize();
    EXPECT_TRUE(form.rbFontListingCompact->isChecked());
  }
  Settings().WriteInteger(kPrintingSection, "layout", 7);
  TPrintSettingsForm form(fPrinting->Context());
  form.Initialize();
  EXPECT_TRUE(form.rbFontInformation->isChecked());
  EXPECT_EQ(form.PrintOptions(), poFontInformation);
}

} // namespace
} // namespace printsettings_test
} // namespace
} // namespace qv::forms
