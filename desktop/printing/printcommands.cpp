/*
 * Takes a print command from the settings dialog to the print job. ShowPrintCommand gathers the
 * fonts, lets the dialog settle which fonts and which page kind, and builds a TPreviewForm from
 * them. Both commands prepare that form, but plain printing does not execute it. StartPrinting
 * then runs the form's component and renderer under a modal progress window.
 */
#include "desktop/printing/printcommands.h"

#include "desktop/client/types/basicfontinfo.h"
#include "desktop/ncl/languagemanager.h"
#include "desktop/printing/forms/printpreview.h"
#include "desktop/printing/forms/printprogress.h"
#include "foundation/ncl/languagemanager.h"

#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

namespace qv::forms {

const char* const kNoKnownFontsText = "No known fonts available. Please select one or more fonts and try again.";

void StartPrinting(const TPrintingContext& aContext, QWidget* aParent, preview::TPrintPreview& aPrintPreview,
                   TPreviewFonts& aPreviewFonts, int aPrintPageStart, int aPrintPageEnd, int aCopies, bool aCollate) {
  TPrintProgressForm progress(aContext, aParent);
  progress.PrintPreview = &aPrintPreview;
  progress.PreviewFonts = &aPreviewFonts;
  progress.PrintPageStart = aPrintPageStart;
  progress.PrintPageEnd = aPrintPageEnd;
  progress.Copies = aCopies;
  progress.Collate = aCollate;
  progress.Initialize();
  progress.exec();
  progress.Finalize();
}

void ShowPrintCommand(const TPrintingContext& aContext, QWidget* aParent, const TPrintFontSource& aSource,
                      bool aPreview) {
  if (!aSource.SortedFonts)
    return;
  desktop::TBasicFontList fonts;
  // This first list holds the selection and serves to enable the choice of selected fonts; the
  // fonts to print are fetched after the dialog.
  aSource.SortedFonts(fonts, false);
  TPrintOptions options = poFontInformation;
  {
    TPrintSettingsForm settings(aContext, aParent);
    settings.rbSelectedFonts->setEnabled(!fonts.empty());
    if (aSource.SelectedRows > 1)
      settings.rbSelectedFonts->setChecked(true);
    settings.Initialize();
    settings.btnOk->setText(QStringFromText(SnippetText(aPreview ? kGlobalTextPreview : kGlobalTextPrint)));
    if (settings.exec() != QDialog::Accepted)
      return;
    // Must come before the preview form is made, since page renderers copy the settings records on
    // creation.
    settings.Finalize();
    options = settings.PrintOptions();
    fonts.clear();
    aSource.SortedFonts(fonts, settings.IncludeAllFonts());
  }
  if (fonts.empty()) {
    QMessageBox::critical(aParent, QStringLiteral("Error"), QString::fromUtf8(kNoKnownFontsText));
    return;
  }
  TPreviewForm preview(aContext, aParent);
  // The form keeps a pointer to this list, which is declared earlier and so outlives it.
  preview.fIds = &fonts;
  preview.PrintOptions = options;
  preview.Initialize();
  if (!aPreview) {
    preview.Finalize();
    StartPrinting(aContext, aParent, preview.PrintPreview(), *preview.PreviewFonts(), preview.PrintPageStart,
                  preview.PrintPageEnd, preview.Copies, preview.Collate);
    return;
  }
  const bool print = preview.exec() == QDialog::Accepted;
  // Runs after a cancelled preview too, and before the page range and copies are read for
  // printing.
  preview.Finalize();
  if (print)
    StartPrinting(aContext, aParent, preview.PrintPreview(), *preview.PreviewFonts(), preview.PrintPageStart,
                  preview.PrintPageEnd, preview.Copies, preview.Collate);
}

} // namespace qv::forms
