/*
 * Collects text, links, rules and widgets as items and builds a QTextDocument from them. The Add
 * methods only append to fItems; nothing new shows until Format rebuilds the document. Each widget
 * is represented there by one object character, whose size comes from intrinsicSize, while the
 * real widget floats over the viewport. fPlaced ties those characters to their widgets, and
 * PlaceControls moves the widgets again after formatting, resizing and scrolling.
 */
#include "desktop/shell/gui/richview.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace qv::gui {

namespace {

constexpr int kControlObject = QTextFormat::UserObject + 1;
// Holds the widget's index in fPlaced; it must differ from kStyleProperty, which is UserProperty +
// 2.
constexpr int kControlProperty = QTextFormat::UserProperty + 1;
const QString kJumpScheme = QStringLiteral("jump");

QTextCharFormat RichTextCharFormat(const datamodule::TRichTextStyle& aStyle, int aIndex) {
  QTextCharFormat format;
  if (!aStyle.FontName.isEmpty())
    format.setFontFamilies({aStyle.FontName});
  format.setFontPointSize(aStyle.Size);
  format.setFontWeight(aStyle.Bold ? QFont::Bold : QFont::Normal);
  format.setFontItalic(aStyle.Italic);
  format.setFontUnderline(aStyle.Underline);
  format.setForeground(aStyle.Color);
  format.setProperty(TRichView::kStyleProperty, aIndex);
  return format;
}

} // namespace

TRichView::TRichView(QWidget* aParent) : QTextBrowser(aParent) {
  // The browser must not follow links itself: "jump:" addresses are no documents, and a click
  // should only reach AnchorClicked.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setUndoRedoEnabled(false);
  setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // From here the layout asks this object's intrinsicSize for the room of each kControlObject
  // character.
  document()->documentLayout()->registerHandler(kControlObject, this);
  connect(this, &QTextBrowser::anchorClicked, this, &TRichView::AnchorClicked);
}

TRichView::~TRichView() = default;

// A widget destroyed since formatting reads as null through its QPointer and takes no room.
QSizeF TRichView::intrinsicSize(QTextDocument*, int, const QTextFormat& aFormat) {
  const int index = aFormat.property(kControlProperty).toInt();
  if (index < 0 || index >= static_cast<int>(fPlaced.size()) || fPlaced[index].second == nullptr)
    return {};
  return QSizeF(fPlaced[index].second->size());
}

void TRichView::Clear() {
  for (const TRichViewItem& item : fItems)
    if (item.Control != nullptr)
      item.Control->hide();
  fItems.clear();
  fPlaced.clear();
  document()->clear();
}

void TRichView::AddText(const std::string& aText, int aStyle, bool aNewParagraph) {
  TRichViewItem item;
  item.Text = aText;
  item.Style = aStyle;
  item.NewParagraph = aNewParagraph;
  fItems.push_back(std::move(item));
}

void TRichView::AddJump(const std::string& aText, int aStyle, bool aNewParagraph, int aJumpNo) {
  AddText(aText, aStyle, aNewParagraph);
  fItems.back().JumpNo = aJumpNo;
}

void TRichView::AddRule() {
  TRichViewItem item;
  item.Kind = TRichViewItemKind::Rule;
  item.NewParagraph = true;
  fItems.push_back(std::move(item));
}

void TRichView::AddControl(QWidget* aControl, bool aNewParagraph) {
  if (aControl == nullptr)
    return;
  // Stays hidden until Format has given it a place in the text.
  aControl->hide();
  aControl->setParent(viewport());
  TRichViewItem item;
  item.Kind = TRichViewItemKind::Control;
  item.NewParagraph = aNewParagraph;
  item.Control = aControl;
  fItems.push_back(std::move(item));
}

// Rebuilds everything from fItems, so it can be called again after items, styles or colours
// change.
void TRichView::Format() {
  QPalette colours = palette();
  colours.setColor(QPalette::Base, BackgroundColor);
  setPalette(colours);

  QTextDocument* doc = document();
  doc->clear();
  fPlaced.clear();
  QTextFrameFormat frame = doc->rootFrame()->frameFormat();
  frame.setRightMargin(RightMargin);
  doc->rootFrame()->setFrameFormat(frame);

  QTextCursor cursor(doc);
  bool empty = true;
  bool afterRule = false;
  for (const TRichViewItem& item : fItems) {
    // The first item uses the block an empty document already has. After a rule a new block is
    // forced: text "A", a rule and text "B" make three blocks even when "B" asks for no new
    // paragraph.
    const bool newBlock = !empty && (item.NewParagraph || afterRule);
    afterRule = false;
    // With eight styles, 8 or -1 falls back to style 0.
    const int style = item.Style >= 0 && item.Style < static_cast<int>(TextStyles.size()) ? item.Style : 0;
    switch (item.Kind) {
      case TRichViewItemKind::Text: {
        if (newBlock)
          cursor.insertBlock(QTextBlockFormat(), RichTextCharFormat(TextStyles[style], style));
        QTextCharFormat format = RichTextCharFormat(TextStyles[style], style);
        if (item.JumpNo >= 0) {
          format.setAnchor(true);
          // Jump 3 becomes "jump:3"; AnchorClicked takes the number back from the path.
          format.setAnchorHref(kJumpScheme + ":" + QString::number(item.JumpNo));
        }
        cursor.insertText(QString::fromStdString(item.Text), format);
        break;
      }
      case TRichViewItemKind::Rule: {
        QTextBlockFormat rule;
        rule.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                         QTextLength(QTextLength::PercentageLength, 100));
        // A leading rule turns the document's initial block into the rule instead of leaving an
        // empty line above it.
        if (newBlock)
          cursor.insertBlock(rule);
        else
          cursor.setBlockFormat(rule);
        afterRule = true;
        break;
      }
      case TRichViewItemKind::Control: {
        if (newBlock)
          cursor.insertBlock();
        QTextCharFormat format;
        format.setObjectType(kControlObject);
        // The widget may have been destroyed by its owner since AddControl; then no character is
        // inserted.
        if (item.Control == nullptr)
          break;
        // The index and position are taken before the character goes in, and the fPlaced entry
        // must exist by then, because the layout may call intrinsicSize during insertText.
        format.setProperty(kControlProperty, static_cast<int>(fPlaced.size()));
        fPlaced.emplace_back(cursor.position(), item.Control);
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
        item.Control->show();
        break;
      }
    }
    empty = false;
  }
  PlaceControls();
}

// Lays the text out at the width inside the frame: 300 pixels with a frame of 1 gives 298.
// Fractions round up, so 120.2 needs 121. The document keeps this text width afterwards.
int TRichView::ContentHeight(int aWidth) {
  // The viewer sets the same width once it is shown at that size.
  document()->setTextWidth(std::max(0, aWidth - 2 * frameWidth()));
  return static_cast<int>(std::ceil(document()->documentLayout()->documentSize().height()));
}

void TRichView::resizeEvent(QResizeEvent* aEvent) {
  QTextBrowser::resizeEvent(aEvent);
  PlaceControls();
}

void TRichView::scrollContentsBy(int aDx, int aDy) {
  // The base class scrolls first; PlaceControls then computes positions afresh from the scroll
  // bars, so no offsets add up.
  QTextBrowser::scrollContentsBy(aDx, aDy);
  PlaceControls();
}

void TRichView::AnchorClicked(const QUrl& aUrl) {
  if (aUrl.scheme() != kJumpScheme)
    return;
  bool ok = false;
  const int jump = aUrl.path().toInt(&ok);
  if (ok)
    emit Jump(jump);
}

// Converts each character's document position to viewport coordinates. With the block at 100, the
// line at 0 in it, an ascent of 20 and a widget 16 high, y is 104; scrolled down by 30, the widget
// moves to 74. Characters without a laid-out line are skipped.
void TRichView::PlaceControls() {
  QTextDocument* doc = document();
  QAbstractTextDocumentLayout* layout = doc->documentLayout();
  for (const auto& [position, control] : fPlaced) {
    if (control == nullptr)
      continue;
    const QTextBlock block = doc->findBlock(position);
    if (!block.isValid() || block.layout() == nullptr)
      continue;
    const QRectF box = layout->blockBoundingRect(block);
    const int inBlock = position - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(inBlock);
    if (!line.isValid())
      continue;
    // The object stands on the line's base line.
    const double x = box.left() + line.cursorToX(inBlock);
    const double y = box.top() + line.y() + line.ascent() - control->height();
    control->move(static_cast<int>(std::lround(x)) - horizontalScrollBar()->value(),
                  static_cast<int>(std::lround(y)) - verticalScrollBar()->value());
  }
}

} // namespace qv::gui
