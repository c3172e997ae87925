#pragma once
// The rich-text viewer of the informational dialogs: an ordered list of
// items (text runs in one of eight text styles, links with their jump
// number, horizontal rules and embedded controls), each either continuing
// the current paragraph or starting a new one, shown in a read-only
// QTextBrowser once formatted. A click on a link reports its jump number.
#include "desktop/shell/datamodule/resources.h"

#include <QPointer>
#include <QTextBrowser>
#include <QTextObjectInterface>

#include <array>
#include <string>
#include <vector>

class QUrl;

namespace qv::gui {

enum class TRichViewItemKind { Text, Rule, Control };

struct TRichViewItem {
  TRichViewItemKind Kind = TRichViewItemKind::Text;
  std::string Text;
  int Style = 0;
  bool NewParagraph = false;
  int JumpNo = -1;  // a link's jump number; -1 for plain text
  QPointer<QWidget> Control;
};

class TRichView : public QTextBrowser, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

public:
  explicit TRichView(QWidget* aParent = nullptr);
  ~TRichView() override;

  // The character property that holds a formatted run's text style.
  static constexpr int kStyleProperty = QTextFormat::UserProperty + 2;

  // The text styles items refer to (an index outside them reads as 0).
  std::array<datamodule::TRichTextStyle, 8> TextStyles;
  QColor BackgroundColor = Qt::white;
  int RightMargin = 0;
  // The host's counter of the links added so far.
  int Tag = 0;

  // Drops every item; embedded controls stay children of the viewer,
  // hidden, so that a later content can place them again.
  void Clear();
  void AddText(const std::string& aText, int aStyle, bool aNewParagraph);
  void AddJump(const std::string& aText, int aStyle, bool aNewParagraph, int aJumpNo);
  // A rule on a line of its own.
  void AddRule();
  // Takes aControl from its parent into the viewer at the current position.
  void AddControl(QWidget* aControl, bool aNewParagraph);

  const std::vector<TRichViewItem>& Items() const { return fItems; }
  // Shows the items.
  void Format();
  // The height the formatted content needs in a viewer aWidth pixels wide
  // (without a vertical scroll bar); asked before the viewer is shown too.
  int ContentHeight(int aWidth);
  // Whether the formatted content shows whole in a viewer of that size.
  bool FitsIn(const QSize& aSize) { return ContentHeight(aSize.width()) <= aSize.height() - 2 * frameWidth(); }

  // An embedded control takes its own size in its line; it paints itself
  // where PlaceControls puts it.
  QSizeF intrinsicSize(QTextDocument* aDoc, int aPosInDocument, const QTextFormat& aFormat) override;
  void drawObject(QPainter*, const QRectF&, QTextDocument*, int, const QTextFormat&) override {}

signals:
  void Jump(int aJumpNo);

protected:
  void resizeEvent(QResizeEvent* aEvent) override;
  void scrollContentsBy(int aDx, int aDy) override;

private:
  void AnchorClicked(const QUrl& aUrl);
  void PlaceControls();

  std::vector<TRichViewItem> fItems;
  // Controls at their characters' positions in the formatted document.
  std::vector<std::pair<int, QPointer<QWidget>>> fPlaced;
};

} // namespace qv::gui
