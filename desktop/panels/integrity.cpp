/*
 * Turns a font's integrity text into list rows, with the marker cut off and an icon chosen by its
 * letter. Text reaches SetIntegrity directly or through the selected font's summary and is parsed
 * into fItems. The line model holds only a row count and reads text and kind back from the frame,
 * so a change of fItems must be followed by a model reset. Icons take a separate path: a resize or
 * show that finds a new density asks the host for them.
 */
#include "desktop/panels/integrity.h"

#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/requests.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include <utility>

namespace qv::desktop {

namespace {

// Works out as 105, the base that turns an image index into a slot of fImages: 105 (unmarked)
// gives slot 0 and 109 (error) slot 4.
constexpr int kUnmarkedImage = TFontIntegrityFrame::kFirstImage - 1;

// Lines end at CR LF, LF or CR; a line break at the end opens no line.
QStringList SplitIntegrityLines(const QString& aText) {
  QString text = aText;
  // CR LF must be replaced before lone CRs, or each pair would become two line feeds and add an
  // empty line.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = text.split(QLatin1Char('\n'));
  // A text "a", CR LF, "b", CR splits into "a", "b" and an empty piece, which goes here. Empty
  // text splits into a single empty piece and so yields no lines.
  if (!lines.isEmpty() && lines.back().isEmpty())
    lines.removeLast();
  return lines;
}

// Rows of the panel's height, the text a margin in from the left, no focus
// rectangle.
class TIntegrityDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
    QStyleOptionViewItem option(aOption);
    option.state &= ~QStyle::State_HasFocus;
    option.rect.adjust(TFontIntegrityFrame::kMargin, 0, 0, 0);
    QStyledItemDelegate::paint(aPainter, option, aIndex);
  }
  QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(aOption, aIndex);
    // Widened by the margin that paint takes off the left, so the text still has its full width.
    size.setWidth(size.width() + TFontIntegrityFrame::kMargin);
    // One fixed height for all rows is also what setUniformRowHeights relies on, since the view
    // then measures a single row for the whole list.
    size.setHeight(TFontIntegrityFrame::kNodeHeight);
    return size;
  }
};

} // namespace

// The lines as rows: their text and the picture of their kind.
class TFontIntegrityFrame::TLineModel : public QAbstractListModel {
public:
  TLineModel(const TFontIntegrityFrame& aFrame, QObject* aParent) : QAbstractListModel(aParent), fFrame(aFrame) {}

  void Reset(int aCount) {
    beginResetModel();
    fCount = aCount;
    endResetModel();
  }
  void ImagesChanged() {
    // Without rows there is no valid index to report a change for.
    if (fCount > 0)
      emit dataChanged(index(0), index(fCount - 1), {Qt::DecorationRole});
  }

  int rowCount(const QModelIndex& aParent) const override { return aParent.isValid() ? 0 : fCount; }

  QVariant data(const QModelIndex& aIndex, int aRole) const override {
    // Checking against fCount keeps the row within fItems, where Line and Kind throw when out of
    // range.
    if (!aIndex.isValid() || aIndex.row() >= fCount)
      return {};
    switch (aRole) {
      case Qt::DisplayRole: return QString::fromStdString(fFrame.Line(aIndex.row()));
      case Qt::DecorationRole: {
        // A warning (kind 2) has image index 108 and so slot 3. Slots stay null until a host has
        // filled them, and a null icon counts as no decoration.
        const int image = fFrame.ImageIndex(aIndex.row()) - kUnmarkedImage;
        if (image < 0 || image >= static_cast<int>(fFrame.fImages.size()) || fFrame.fImages[image].isNull())
          return {};
        return fFrame.fImages[static_cast<std::size_t>(image)];
      }
      default: return {};
    }
  }

private:
  const TFontIntegrityFrame& fFrame;
  int fCount = 0;
};

TFontIntegrityFrame::TFontIntegrityFrame(TIntegrityFrameContext aContext, QWidget* aParent)
    : QFrame(aParent), fContext(aContext) {
  setObjectName("FontIntegrityFrame");
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(12);
  setFont(font);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  vstIntegrity = new QTreeView(this);
  vstIntegrity->setObjectName("vstIntegrity");
  vstIntegrity->setFrameShape(QFrame::NoFrame);
  vstIntegrity->setHeaderHidden(true);
  vstIntegrity->setRootIsDecorated(false);
  vstIntegrity->setIndentation(36);
  vstIntegrity->setUniformRowHeights(true);
  vstIntegrity->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vstIntegrity->setSelectionBehavior(QAbstractItemView::SelectRows);
  vstIntegrity->setItemDelegate(new TIntegrityDelegate(vstIntegrity));
  // As the tree's child, the model is deleted with the tree, which the destructor does while
  // fItems still exists.
  fModel = new TLineModel(*this, vstIntegrity);
  vstIntegrity->setModel(fModel);
  vstIntegrity->header()->setStretchLastSection(true);
  layout->addWidget(vstIntegrity);

  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->RegisterSelectedSummaryReadyEvent(
        TOnSelectedSummaryReady::Of<&TFontIntegrityFrame::SelectedSummaryReady>(this));
  // Lets the request manager trigger Detach too, so the panel can be cut off from the selected
  // font before its own destruction.
  TGlobalRequestManager::Instance().Add(TGlobalRequestManager::TNotifyEvent::Of<&TFontIntegrityFrame::Detach>(this));
}

TFontIntegrityFrame::~TFontIntegrityFrame() {
  TGlobalRequestManager::Instance().Remove(TGlobalRequestManager::TNotifyEvent::Of<&TFontIntegrityFrame::Detach>(this));
  Detach(nullptr);
  // The list reads the lines, which go before the frame's children do.
  delete vstIntegrity;
  vstIntegrity = nullptr;
}

void TFontIntegrityFrame::Detach(TGlobalRequestManager*) {
  // Runs once, whether the request manager or the destructor calls first; the second call finds
  // fDetached set and leaves the handler alone.
  if (std::exchange(fDetached, true))
    return;
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->UnRegisterSelectedSummaryReadyEvent(
        TOnSelectedSummaryReady::Of<&TFontIntegrityFrame::SelectedSummaryReady>(this));
}

void TFontIntegrityFrame::SelectedSummaryReady(const TFontSummary* aSummary) { SetSummary(aSummary); }

// Letters are matched in upper case only, so "e" counts as unmarked.
TFontIntegrityFrame::TIntegrityKind TFontIntegrityFrame::KindOfMarker(char aLetter) {
  switch (aLetter) {
    case 'O': return ikNoIssue;
    case 'I':
    case 'H': return ikInformation;
    case 'W': return ikWarning;
    case 'E': return ikError;
    default: return ikUnmarked;
  }
}

int TFontIntegrityFrame::ImageIndex(int aNode) const {
  if (aNode < 0 || aNode >= Count())
    return -1;
  // The kinds start at -1, which puts unmarked at 105, just below kFirstImage.
  return kFirstImage + Kind(aNode);
}

void TFontIntegrityFrame::SetIntegrity(const std::string& aText) {
  const QStringList lines = SplitIntegrityLines(QString::fromStdString(aText.empty() ? fEmptyIntegrityText : aText));
  std::vector<TLine> items;
  items.reserve(static_cast<std::size_t>(lines.size()));
  for (const QString& line : lines) {
    // A bare marker, or less, is no finding.
    if (line.size() < 5)
      continue;
    // The marker is read by position: in "[W] Bad table" index 1 gives W and the text from index 4
    // on is "Bad table".
    const QChar letter = line.at(1);
    // Letters beyond ASCII are ruled out before the narrowing to char, which would keep the low
    // byte only and turn U+0145 into "E".
    items.push_back({line.mid(4).toStdString(),
                     letter.unicode() < 0x80 ? KindOfMarker(static_cast<char>(letter.unicode())) : ikUnmarked});
  }
  // Painting is held off while fItems and the model's count differ. The former state is put back
  // rather than true, in case a caller had already turned updates off.
  const bool updates = vstIntegrity->updatesEnabled();
  vstIntegrity->setUpdatesEnabled(false);
  fItems = std::move(items);
  fModel->Reset(Count());
  vstIntegrity->setUpdatesEnabled(updates);
}

void TFontIntegrityFrame::SetSummary(const TFontSummary* aSummary) {
  // The summary is read here only: the selected font replaces it later.
  if (aSummary != nullptr) {
    SetIntegrity(aSummary->Integrity);
    return;
  }
  // No summary leaves the list blank, whereas a summary with empty text shows the lines of
  // fEmptyIntegrityText.
  fItems.clear();
  fModel->Reset(0);
}

void TFontIntegrityFrame::StyleChanged() {
  QEvent changed(QEvent::StyleChange);
  QCoreApplication::sendEvent(this, &changed);
  QCoreApplication::sendEvent(vstIntegrity, &changed);
  // An item view draws its rows on the viewport, so that is the widget to repaint.
  vstIntegrity->viewport()->update();
  update();
}

void TFontIntegrityFrame::Rescale() {
  if (fContext.Host == nullptr)
    return;
  // Logical density times pixel ratio, so 96 at a ratio of 1.5 gives 144. fImagesDpi starts at 0,
  // which lets the first call through.
  const double dpi = logicalDpiX() * devicePixelRatioF();
  if (dpi == fImagesDpi)
    return;
  fImagesDpi = dpi;
  QFont font = vstIntegrity->font();
  fContext.Host->ReinitDPIAwareness(*this, fImages, font);
  vstIntegrity->setFont(font);
  // The first usable icon sets the icon size for the whole list.
  for (const QIcon& image : fImages)
    if (!image.isNull() && !image.availableSizes().isEmpty()) {
      vstIntegrity->setIconSize(image.availableSizes().front());
      break;
    }
  fModel->ImagesChanged();
}

void TFontIntegrityFrame::resizeEvent(QResizeEvent* aEvent) {
  QFrame::resizeEvent(aEvent);
  Rescale();
}

void TFontIntegrityFrame::showEvent(QShowEvent* aEvent) {
  QFrame::showEvent(aEvent);
  Rescale();
}

} // namespace qv::desktop
