/*
 * Shows markup text in a viewer under a header picture and sizes the window to it. A subclass
 * supplies the text through GetContent and calls AfterConstruction at the end of its constructor,
 * which copies the styles and runs the first BuildContent. Parsing registers link targets in fURLs
 * by id, and rvContentJump looks a clicked id up there to open it or run it as a command. A change
 * of screen rebuilds the content and fits the height again.
 */
#include "desktop/shell/dialogs/richview.h"

#include "desktop/shell/datamodule/resources.h"
#include "desktop/shell/glyphwarden/starter.h"
#include "desktop/shell/glyphwarden/version.h"
#include "desktop/shell/gui/headerpicture.h"
#include "desktop/shell/gui/richview.h"
#include "desktop/shell/utils/richviewubb.h"
#include "desktop/shell/utils/weblinks.h"

#include <QLabel>
#include <QScreen>
#include <QWindow>

#include <climits>

namespace qv::dialogs {

namespace {

// The viewer's inset from the window's left edge.
constexpr int kViewerLeft = 8;

} // namespace

TRichViewDialog::TRichViewDialog(QWidget* aOwner, const datamodule::TRichViewStyle* aGlobalStyle)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), fGlobalStyle(aGlobalStyle) {
  // Both sources may be null; the viewer then keeps its own styles, which is why later uses of
  // fGlobalStyle test it again.
  if (fGlobalStyle == nullptr)
    if (const datamodule::TResourceModule* resources = glyphwarden::ResourceModule())
      fGlobalStyle = &resources->rvStyleGlobal;
  setObjectName("RichViewDialog");
  QFont font("Tahoma");
  font.setPointSize(8);
  setFont(font);

  pnlContent = new QWidget(this);
  pnlContent->setObjectName("pnlContent");
  pnlContent->setAutoFillBackground(true);
  QPalette window = pnlContent->palette();
  window.setColor(QPalette::Window, window.color(QPalette::Base));
  pnlContent->setPalette(window);

  imgHeader = new QLabel(pnlContent);
  imgHeader->setObjectName("imgHeader");
  imgHeader->setScaledContents(true);

  rvContent = new gui::TRichView(pnlContent);
  rvContent->setObjectName("rvContent");
  rvContent->setFrameShape(QFrame::NoFrame);
  rvContent->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rvContent->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rvContent->RightMargin = 10;
  connect(rvContent, &gui::TRichView::Jump, this, [this](int aId) { rvContentJump(aId); });

  resize(kClientWidth, kClientHeight);
}

TRichViewDialog::~TRichViewDialog() = default;

// Kept out of the constructor because GetContent is virtual: called while the base is being
// constructed, it would give the base's empty text instead of the subclass's.
void TRichViewDialog::AfterConstruction() {
  TQVBaseForm::AfterConstruction();
  if (fGlobalStyle != nullptr) {
    rvContent->TextStyles = fGlobalStyle->TextStyles;
    rvContent->BackgroundColor = fGlobalStyle->Color;
  }
  Rescale();
  fCreating = false;
}

void TRichViewDialog::Rescale() {
  // Text styles are in points, which the toolkit already draws at every
  // screen's density: the global sizes hold as they are.
  if (fGlobalStyle != nullptr)
    for (std::size_t i = 0; i < rvContent->TextStyles.size(); ++i)
      rvContent->TextStyles[i].Size = fGlobalStyle->TextStyles[i].Size;
  BuildContent();
}

void TRichViewDialog::OpenURL(const std::string& aTarget) { utils::OpenLinkTarget(aTarget); }

void TRichViewDialog::RunCommand(const std::string&) {}

void TRichViewDialog::GetContent(std::string&) {}

void TRichViewDialog::BuildContent() {
  // Ids count from 0 in every build, so that a rebuilt content's links
  // find their targets again.
  fURLs.clear();
  rvContent->Tag = 0;
  utils::TRichUBBParser parser(*rvContent);
  parser.OnRegisterURL = [this](utils::TRichUBBParser&, int aId, const std::string& aTarget) {
    RegisterURL(aId, aTarget);
  };
  std::string content;
  GetContent(content);
  parser.LoadFromString(content);
  parser.Parse();
  // FitHeight asks the viewer whether its content fits, so formatting comes first.
  rvContent->Format();
  FitHeight();
}

void TRichViewDialog::RegisterURL(int aId, const std::string& aTarget) {
  if (aId < 0)
    return;
  // Ids may arrive with gaps: id 3 in an empty list makes four entries, and rvContentJump ignores
  // a click on one left empty.
  if (static_cast<std::size_t>(aId) >= fURLs.size())
    fURLs.resize(static_cast<std::size_t>(aId) + 1);
  fURLs[static_cast<std::size_t>(aId)] = aTarget;
}

void TRichViewDialog::FitHeight() {
  const auto fits = [this](int aHeight) {
    return rvContent->FitsIn(QSize(width() - kViewerLeft, aHeight - kHeaderHeight - fBottomHeight));
  };
  int height = this->height();
  // Shrinks in steps of 10 until the content no longer fits, then grows until it does. If 430 is
  // enough, 472 goes down to 422, back up to 432, and ends at 452 with the added 20.
  while (fits(height) && height > kMinFitHeight)
    height -= 10;
  const QScreen* monitor = screen();
  const int limit = monitor != nullptr ? monitor->geometry().height() - 100 : INT_MAX;
  while (!fits(height) && height < limit)
    height += 10;
  height += 20;
  resize(width(), height);
  // A hidden window gets its resize event only when it is shown, so the controls are placed here
  // directly.
  PlaceControls();
}

void TRichViewDialog::rvContentJump(int aId) {
  if (aId < 0 || static_cast<std::size_t>(aId) >= fURLs.size())
    return;
  const std::string& target = fURLs[static_cast<std::size_t>(aId)];
  if (target.empty())
    return;
  // A target of "$close" calls RunCommand with "close".
  if (target.front() == '$')
    RunCommand(target.substr(1));
  else
    OpenURL(target);
}

void TRichViewDialog::SetBottomHeight(int aHeight) {
  fBottomHeight = aHeight;
  PlaceControls();
}

void TRichViewDialog::PlaceControls() {
  pnlContent->setGeometry(0, 0, width(), height() - fBottomHeight);
  // The picture is drawn again only when the header's size changes; a new window height alone
  // leaves it as it is.
  if (imgHeader->size() != QSize(width(), kHeaderHeight)) {
    imgHeader->setGeometry(0, 0, width(), kHeaderHeight);
    imgHeader->setPixmap(gui::DrawHeaderPicture(imgHeader->size(), glyphwarden::kAppTitle, devicePixelRatio()));
  }
  rvContent->setGeometry(kViewerLeft, kHeaderHeight, width() - kViewerLeft,
                         height() - kHeaderHeight - fBottomHeight);
}

void TRichViewDialog::resizeEvent(QResizeEvent* aEvent) {
  TQVBaseForm::resizeEvent(aEvent);
  PlaceControls();
}

void TRichViewDialog::showEvent(QShowEvent* aEvent) {
  // Centred on the first show only, so a window shown again is not moved back.
  if (!fShown) {
    fShown = true;
    // Centred on the window it belongs to.
    if (const QWidget* owner = parentWidget()) {
      QRect frame = frameGeometry();
      frame.moveCenter(owner->window()->frameGeometry().center());
      move(frame.topLeft());
    } else {
      CenterOnScreen();
    }
    if (QWindow* handle = windowHandle())
      connect(handle, &QWindow::screenChanged, this, [this] {
        if (!fCreating)
          Rescale();
      });
  }
  TQVBaseForm::showEvent(aEvent);
}

} // namespace qv::dialogs
