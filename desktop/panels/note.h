#pragma once
// The note panel: one text box with the note of the fonts selected in the
// font list. Every edit is written straight back as the note of all
// selected fonts (no save button, no delay); a hundred fonts or more ask
// first.
#include "foundation/fontlibrary.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QPlainTextEdit;

namespace qv {
class TFontSummary;
}

namespace qv::desktop {

class TFontViewFrame;
class TGlyphwardenSelectedFontHandler;
class TGlyphwardenTagManager;

struct TNoteFrameContext {
  TGlyphwardenSelectedFontHandler* SelectedFont = nullptr;
  TGlyphwardenTagManager* TagManager = nullptr;
  // The shared module's question that can be switched off: settings key,
  // caption, question; true to go on. Without it nothing is asked.
  std::function<bool(const std::string&, const std::string&, const std::string&)> ConfirmAction;
};

class TNoteFrame : public QWidget {
public:
  static constexpr int kMaxNoteLength = 4096;
  static constexpr int kAskFromFonts = 100;

  // aFontViews borrowed; it outlives the panel.
  TNoteFrame(TNoteFrameContext aContext, TFontViewFrame& aFontViews, QWidget* aParent = nullptr);
  ~TNoteFrame() override;

  void Loaded();
  // From the selected font handler (and tests).
  void SelectedFontReady(const TFontSummary* aSummary, std::int32_t aCollectionId, TFontUsageStatus aStatus,
                         const std::u16string& aFullNameLoad);
  // Shows the note of the selection.
  void ShowNote();

  QPlainTextEdit* mmoUserNote = nullptr;

private:
  void TagListChanged(TGlyphwardenTagManager* aSender);
  void mmoUserNoteChange();

  TNoteFrameContext fContext;
  TFontViewFrame& fFontViews;
  bool fUpdating = false;
};

} // namespace qv::desktop
