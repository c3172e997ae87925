/*
 * Shows the note of the selected fonts in a text box and sends what the user types to the tag
 * manager. Font selection and tag list events lead to ShowNote, which fills the box from the font
 * views; edits run the other way, through mmoUserNoteChange to NoteFonts. Both paths meet in the
 * box's textChanged signal, and fUpdating tells them apart, so that displaying a note doesn't save
 * it again.
 */
#include "desktop/panels/note.h"

#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/glyphwarden/tagmanager.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/panels/fontviews.h"
#include "foundation/rtl/format.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace qv::desktop {

TNoteFrame::TNoteFrame(TNoteFrameContext aContext, TFontViewFrame& aFontViews, QWidget* aParent)
    : QWidget(aParent), fContext(std::move(aContext)), fFontViews(aFontViews) {
  setObjectName("NoteFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  mmoUserNote = new QPlainTextEdit(this);
  mmoUserNote->setObjectName("mmoUserNote");
  mmoUserNote->setEnabled(false);
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(24);
  mmoUserNote->setFont(font);
  layout->addWidget(mmoUserNote);
  connect(mmoUserNote, &QPlainTextEdit::textChanged, this, [this] { mmoUserNoteChange(); });
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->RegisterSelectedFontReadyEvent(
        TOnSelectedFontReady::Of<&TNoteFrame::SelectedFontReady>(this));
  if (fContext.TagManager != nullptr)
    fContext.TagManager->AddChangeNotifier(TTagManagerChangedEventHandler::Of<&TNoteFrame::TagListChanged>(this));
}

TNoteFrame::~TNoteFrame() {
  // The handlers are bound to this object, so they must be withdrawn before it goes.
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->UnRegisterSelectedFontReadyEvent(
        TOnSelectedFontReady::Of<&TNoteFrame::SelectedFontReady>(this));
  if (fContext.TagManager != nullptr)
    fContext.TagManager->RemoveChangeNotifier(TTagManagerChangedEventHandler::Of<&TNoteFrame::TagListChanged>(this));
}

void TNoteFrame::Loaded() {
  ShowNote();
  // The box stays locked until SelectedFontReady reports a summary and a selection.
  mmoUserNote->setEnabled(false);
}

void TNoteFrame::SelectedFontReady(const TFontSummary* aSummary, std::int32_t, TFontUsageStatus,
                                   const std::u16string&) {
  ShowNote();
  int selected = 0, valid = 0;
  fFontViews.Treeview().GetSelectedFontCount(selected, valid);
  // Both conditions count: a summary may be there with nothing selected in the list, and then an
  // edit would have no fonts to go to.
  mmoUserNote->setEnabled(aSummary != nullptr && selected > 0);
}

void TNoteFrame::TagListChanged(TGlyphwardenTagManager*) { ShowNote(); }

void TNoteFrame::ShowNote() {
  // The former value is restored, not false, so a nested call doesn't end the outer one's guard.
  // The catch does the same, since a flag left set would make later typing go unsaved.
  const bool was = fUpdating;
  fUpdating = true;
  try {
    const QString note = QString::fromStdString(fFontViews.GetNoteStatus());
    // The same text is left alone: the cursor stays where the user types.
    if (mmoUserNote->toPlainText() != note)
      mmoUserNote->setPlainText(note);
  } catch (...) {
    fUpdating = was;
    throw;
  }
  fUpdating = was;
}

void TNoteFrame::mmoUserNoteChange() {
  if (fUpdating || fContext.TagManager == nullptr)
    return;
  const TCardinalList ids = fFontViews.SelectedFontIds();
  if (ids.empty())
    return;
  const auto count = static_cast<std::int64_t>(ids.size());
  // The question is asked only if ConfirmAction is set; without it the note goes out whatever the
  // count.
  if (count >= kAskFromFonts && fContext.ConfirmAction &&
      !fContext.ConfirmAction("notemanyfonts", Format("Confirm add note to %d fonts", {count}),
                              Format("You are about to change the Note field on more than %d fonts. Continue?",
                                     {static_cast<std::int64_t>(kAskFromFonts)})))
    return;
  QString text = mmoUserNote->toPlainText();
  if (text.size() > kMaxNoteLength) {
    // The length counts UTF-16 units. If the last unit kept is the first half of a pair, the cut
    // moves one back and drops the whole character.
    qsizetype cut = kMaxNoteLength;
    // A surrogate pair stays whole.
    if (text.at(cut - 1).isHighSurrogate())
      --cut;
    text.truncate(cut);
  }
  fContext.TagManager->NoteFonts(ids, text.toStdString());
}

} // namespace qv::desktop
