#pragma once
// The font list's print commands: the print settings, then the print
// preview shown (preview) or only initialised (printing), then the print job
// with its progress window. The font list panel runs them through the
// program, which knows both the panel and printing.
#include "desktop/printing/forms/printsettings.h"

#include <functional>

class QWidget;

namespace qv::desktop {
class TBasicFontList;
}

namespace qv::preview {
class TPrintPreview;
}

namespace qv::forms {

class TPreviewFonts;

// What the commands need of the font list.
struct TPrintFontSource {
  // The known fonts sorted by family name: all of the view, or the selection.
  std::function<void(desktop::TBasicFontList& aList, bool aAll)> SortedFonts;
  // How many rows of the list are selected.
  int SelectedRows = 0;
};

extern const char* const kNoKnownFontsText;

// ShowPrint (aPreview false) and ShowPrintPreview (true).
void ShowPrintCommand(const TPrintingContext& aContext, QWidget* aParent, const TPrintFontSource& aSource,
                      bool aPreview);
// The print job of a preview's component and renderer, with its progress
// window (modal).
void StartPrinting(const TPrintingContext& aContext, QWidget* aParent, preview::TPrintPreview& aPrintPreview,
                   TPreviewFonts& aPreviewFonts, int aPrintPageStart, int aPrintPageEnd, int aCopies, bool aCollate);

} // namespace qv::forms
