/*
 * Shows the progress of font operations and of the indexing cycle in a panel that slides over the
 * main window's bottom right corner. CycleInfo receives the status reports and hands them to
 * OperationProgress or CycleProgress, which format texts for ShowProgress; that starts the slide
 * in and notes the time in fLastMsg. Once reports bring nothing to show, the age of fLastMsg
 * decides on the slide out. Slide records the direction, and AnimateTick, driven by tmrAnimate,
 * moves the panel. fClosed, set by the X button, holds back both the updates and the ticks.
 */
#include "desktop/shell/glyphwarden/popuppanel.h"

#include "desktop/client/glyphwarden/cyclemanager.h"
#include "desktop/fontlist/texthelpers.h"
#include "desktop/shell/win7/taskbarprogress.h"
#include "foundation/rtl/inifiles.h"
#include "foundation/rtl/format.h"
#include "platform/clock.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace qv::glyphwarden {

namespace {

constexpr const char* kOwnerMessage = "A TPopupPanel can only have a TForm as owner/parent";
constexpr int kLineTop = 23;

// Runs inside the base class initializer, so a wrong owner raises before the panel, its children
// or its listener exist and nothing has to be undone.
QWidget* FormOwner(QWidget* aOwner) {
  if (aOwner == nullptr || !aOwner->isWindow())
    throw EPopupPanelException(kOwnerMessage);
  return aOwner;
}

// "%d failed", or nothing when none failed.
std::string FailedText(std::int32_t aFailed) {
  // 3 gives "3 failed". The empty text for 0 still takes up its line in the message, so "Last:"
  // stays on the third line.
  return aFailed > 0 ? Format("%d failed", {static_cast<int64_t>(aFailed)}) : std::string();
}

// The panel's labels break lines at "\n" only.
QString Lines(const std::string& aText) {
  QString text = QString::fromStdString(aText);
  text.replace("\r\n", "\n");
  return text;
}

} // namespace

TPopupPanel::TPopupPanel(QWidget* aOwner, TPopupPanelContext aContext)
    : QWidget(FormOwner(aOwner)), fContext(std::move(aContext)), fForm(aOwner) {
  setObjectName("PopupPanel");
  resize(kWidth, kHeight);
  setAutoFillBackground(false);

  lblSubject = new QLabel(this);
  lblSubject->setObjectName("lblSubject");
  QFont bold = lblSubject->font();
  bold.setBold(true);
  lblSubject->setFont(bold);
  sbClose = new QToolButton(this);
  sbClose->setObjectName("sbClose");
  sbClose->setText("X");
  sbClose->setAutoRaise(true);
  lblMessage = new QLabel(this);
  lblMessage->setObjectName("lblMessage");
  lblMessage->setWordWrap(true);
  lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  pbProgress = new QProgressBar(this);
  pbProgress->setObjectName("pbProgress");
  pbProgress->setTextVisible(false);
  imgStatus = new QLabel(this);
  imgStatus->setObjectName("imgStatus");
  imgStatus->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(32, 32));
  imgStatus->hide();
  tmrAnimate = new QTimer(this);
  tmrAnimate->setObjectName("tmrAnimate");
  tmrAnimate->setInterval(kAnimateMs);
  connect(tmrAnimate, &QTimer::timeout, this, [this] { AnimateTick(); });
  connect(sbClose, &QToolButton::clicked, this, [this] {
    // The timer is left alone here; while fClosed is set, AnimateTick returns at once and
    // ShowProgress changes nothing on the panel.
    fClosed = true;
    hide();
  });
  // Qt holds back the resize event of a widget that is not shown yet, so the children get their
  // first places here.
  LayoutChildren();
  StyleChanged();

  // Just below the form's visible area until it slides in.
  move(fForm->width() - width(), fForm->height());
  // An explicit hide makes Qt keep this child hidden when the form itself is shown later.
  hide();
  raise();
  fForm->installEventFilter(this);
  if (fContext.CycleManager != nullptr)
    fContext.CycleManager->AddEventListener(desktop::TCycleManagerListenerEvent::Of<&TPopupPanel::CycleInfo>(this));
}

TPopupPanel::~TPopupPanel() {
  if (fContext.CycleManager != nullptr)
    fContext.CycleManager->RemoveEventListener(
        desktop::TCycleManagerListenerEvent::Of<&TPopupPanel::CycleInfo>(this));
  if (fForm != nullptr)
    fForm->removeEventFilter(this);
}

std::uint64_t TPopupPanel::Now() const {
  return fContext.TickCount ? fContext.TickCount() : platform::GetTickCount64();
}

std::string TPopupPanel::Subject() const { return lblSubject->text().toStdString(); }
std::string TPopupPanel::Message() const { return lblMessage->text().toStdString(); }

// ---- the reports -------------------------------------------------------------

void TPopupPanel::CycleInfo(TObjectEx*, const TMemIniFile& aInfo) {
  // An operation takes precedence over the cycle: a report goes to the cycle part when no
  // operation runs, none ran at the last report and the id is unchanged. fInstallerActive still
  // holds the previous report's state, so the report that ends an operation is shown once more
  // with its final counts.
  const auto operationId = static_cast<std::uint32_t>(aInfo.ReadInteger("fontoperator", "operationid", 0));
  const bool known = std::exchange(fOperationKnown, true);
  if (aInfo.ReadBool("fontoperator", "active", false) || fInstallerActive || operationId != fOperationId) {
    // The first report only tells which operation ran last (none: 0, so
    // that the service's first operation is not taken for an old one).
    if (!known)
      fOperationId = operationId;
    else
      OperationProgress(aInfo);
    return;
  }
  const auto cycleId = static_cast<std::uint32_t>(aInfo.ReadInteger("cycle", "cycleid", 0));
  bool active = aInfo.ReadBool("cycle", "cycleactive", false);
  // A new cycle id means that a cycle started since the last report, even if it has already ended,
  // so it is shown. With fCycleId still 0 there is nothing to compare with.
  if (fCycleId != 0 && cycleId != fCycleId)
    active = true;
  fCycleId = cycleId;
  const std::int32_t previousDone = fCycleDone;
  fCycleDone = aInfo.ReadInteger("cycle", "cycledone", 0);
  // Progress since the last report counts although the cycle is over: 90 and then 100 done shows
  // the 100 once; the next report with 100 falls through to the idle part.
  if ((previousDone != 0 && previousDone < fCycleDone) || active) {
    CycleProgress(aInfo);
    return;
  }
  TaskbarOff();
  // Checked when a report arrives, not by a timer. With the last progress at 10000 ms, a report at
  // 15000 leaves the panel up and one at 15001 slides it out.
  if (Now() - fLastMsg > kLingerMs)
    Slide(adSlideOut);
}

void TPopupPanel::OperationProgress(const TMemIniFile& aInfo) {
  const auto operationId = static_cast<std::uint32_t>(aInfo.ReadInteger("fontoperator", "operationid", 0));
  // "X" hides the panel for the operation it showed; a new one shows again.
  if (operationId != fOperationId)
    fClosed = false;
  fOperationId = operationId;
  fInstallerActive = aInfo.ReadBool("fontoperator", "active", false);
  const std::int32_t operation = aInfo.ReadInteger("fontoperator", "operation", 0);
  const std::int32_t queued = aInfo.ReadInteger("fontoperator", "numqueued", 0);
  const std::int32_t succeeded = aInfo.ReadInteger("fontoperator", "numsucceeded", 0);
  const std::int32_t failed = aInfo.ReadInteger("fontoperator", "numfailed", 0);
  const std::string lastFont = aInfo.ReadString("fontoperator", "lastfont", "");
  // Codes other than 0 to 8 and 11 update the id and the active flag but show nothing, and they
  // leave fLastMsg as it was.
  if (operation >= 0 && operation <= 8) {
    const char* verb = operation <= 1   ? "Installing"
                       : operation <= 3 ? "Loading"
                       : operation == 4 ? "Uninstalling"
                       : operation == 5 ? "Ignoring"
                                        : "Deleting";
    // Capped so that the text cannot read "11 of 10" when 9 succeeded and 2 failed out of 10
    // queued.
    const std::int32_t done = std::min(succeeded + failed, queued);
    ShowProgress("Processing font operation...",
                 Format("%s font %d of %d\r\n%s\r\nLast: %s",
                        {std::string(verb), static_cast<int64_t>(done), static_cast<int64_t>(queued),
                         FailedText(failed), lastFont}),
                 done, queued, aInfo.ReadInteger("fontoperator", "lasticon", 0));
  } else if (operation == 11) {
    const std::int32_t done = succeeded + failed;
    ShowProgress("Fixing registry issues...",
                 Format("%s issue %d of %d\r\n%s\r\nLast: %s",
                        {std::string("Fixing"), static_cast<int64_t>(done), static_cast<int64_t>(queued),
                         FailedText(failed), lastFont}),
                 done, queued, 0);
  }
}

void TPopupPanel::CycleProgress(const TMemIniFile& aInfo) {
  fCycleActive = aInfo.ReadBool("cycle", "cycleactive", false);
  const std::int32_t total = aInfo.ReadInteger("cycle", "cycletotal", 0);
  // Without a total there is nothing to measure against. fLastMsg stays as it was, so such a
  // report does not keep the panel up.
  if (total == 0)
    return;
  const std::int32_t done = std::min(aInfo.ReadInteger("cycle", "cycledone", 0), total);
  const std::int32_t estimate = aInfo.ReadInteger("cycle", "cycleestimate", -1);
  // A short estimate while the locator still finds files says little.
  std::string timeLeft;
  // With the locator active, an estimate of 7 seconds is left out and one of 45 is shown; once the
  // locator is done, 7 is shown too. A report without the locator's state counts as still
  // searching.
  if (estimate > 0 && (estimate >= 10 || !aInfo.ReadBool("locator", "active", true)))
    timeLeft = "About " + desktop::SecondsToDurationText(estimate) + " remaining";
  // Widened before the addition, so the sum of two 32-bit counts cannot overflow.
  const int64_t known = static_cast<int64_t>(aInfo.ReadInteger("preindexer", "known", 0)) +
                        aInfo.ReadInteger("indexer", "dupes", 0);
  ShowProgress(Format("Processed %d out of %d resources", {static_cast<int64_t>(done), static_cast<int64_t>(total)}),
               Format("%d new resources (%d fonts)\r\n%d known resources\r\n%d invalid resources\r\nLast font: "
                      "%s\r\n%s",
                      {static_cast<int64_t>(aInfo.ReadInteger("indexer", "newres", 0)),
                       static_cast<int64_t>(aInfo.ReadInteger("indexer", "newfonts", 0)), known,
                       static_cast<int64_t>(aInfo.ReadInteger("indexer", "errors", 0)),
                       aInfo.ReadString("indexer", "lastfont", ""), timeLeft}),
               done, total, aInfo.ReadInteger("indexer", "lasticon", -1));
}

void TPopupPanel::ShowProgress(const std::string& aSubject, const std::string& aMessage, int aPosition,
                               int aMaximum, int aIcon) {
  if (!fClosed) {
    Slide(adSlideIn);
    // Changes the size in a copy of the label's own font, which keeps it bold.
    QFont subject = lblSubject->font();
    subject.setPointSizeF(font().pointSizeF());
    lblSubject->setFont(subject);
    lblSubject->setText(Lines(aSubject));
    lblMessage->setText(Lines(aMessage));
    // The icon number decides whether the image is visible; the picture itself is the one set in
    // the constructor.
    imgStatus->setVisible(aIcon != 0 && aIcon != -1);
    if (aPosition >= 0 && aMaximum >= 0) {
      pbProgress->setVisible(true);
      // The maximum goes first because QProgressBar ignores a value outside its range: going from
      // 10 of 10 to 150 of 200, the 150 would be lost.
      pbProgress->setMaximum(aMaximum);
      pbProgress->setValue(std::min(aPosition, aMaximum));
      if (fContext.TaskbarProgress != nullptr)
        fContext.TaskbarProgress->Progress(aPosition, aMaximum);
    } else {
      pbProgress->setVisible(false);
      TaskbarOff();
    }
  }
  // Noted even while the panel is closed, so the lingering time runs from the last progress
  // reported, seen or not.
  fLastMsg = Now();
}

void TPopupPanel::TaskbarOff() {
  if (fContext.TaskbarProgress != nullptr)
    fContext.TaskbarProgress->SetState(win7::pbsNoProgress);
}

// ---- sliding -------------------------------------------------------------------

QPoint TPopupPanel::ShownPosition() const {
  // In the form's coordinates: in a form of 1000 by 700 with a status bar 22 high, the panel of
  // 340 by 160 goes to 660, 518.
  return {fForm->width() - width(), fForm->height() - height() - StatusBarHeight()};
}

int TPopupPanel::StatusBarHeight() const {
  for (QStatusBar* bar : fForm->findChildren<QStatusBar*>(Qt::FindDirectChildrenOnly))
    if (bar->isVisible())
      return bar->height();
  return 0;
}

void TPopupPanel::Slide(TAnimateDirection aDirection) {
  if (aDirection == adNone)
    return;
  // A change of direction starts a new slide, and fFirst makes its first tick put the panel at the
  // starting place.
  if (aDirection != fAnimateKind) {
    fAnimateKind = aDirection;
    fStartTime = Now();
    // A turn also lifts the X. ShowProgress does not call Slide while fClosed is set, so here this
    // happens in the slide out that CycleInfo starts.
    fClosed = false;
    fFirst = true;
    tmrAnimate->start();
    return;
  }
  if (tmrAnimate->isActive())
    return;
  // The same direction again, the slide over: straight to its end.
  if (aDirection == adSlideIn) {
    // Reached by each progress report while the panel is up, and by a new operation after X, which
    // therefore shows the panel at once without a slide.
    move(ShownPosition());
    raise();
    show();
  } else {
    hide();
  }
}

void TPopupPanel::AnimateTick() {
  if (fClosed)
    return;
  // Worked out anew on each tick, so a slide follows a form that is resized meanwhile; eventFilter
  // leaves the panel alone while the timer runs.
  const QPoint shown = ShownPosition();
  // A height of 160 gives 8 pixels per tick. With a status bar of 22 the way is 182 pixels, so 23
  // moving ticks of 50 ms. The lower bound of 1 keeps a very low panel moving.
  const int step = std::max(1, height() / 20);
  const bool late = Now() - fStartTime >= kSlideLimitMs;
  if (fAnimateKind == adSlideIn) {
    if (fFirst) {
      fFirst = false;
      move(shown.x(), fForm->height());
      raise();
      show();
      return;
    }
    const int top = y() - step;
    if (top <= shown.y() || late) {
      move(shown);
      tmrAnimate->stop();
    } else {
      move(shown.x(), top);
    }
  } else if (fAnimateKind == adSlideOut) {
    if (fFirst) {
      fFirst = false;
      // There is no show here: a slide out that starts while the panel is hidden runs its course
      // unseen.
      move(shown);
      return;
    }
    const int top = y() + step;
    if (top >= fForm->height() || late) {
      hide();
      tmrAnimate->stop();
    } else {
      move(shown.x(), top);
    }
  } else {
    tmrAnimate->stop();
  }
}

// ---- look ----------------------------------------------------------------------

void TPopupPanel::LayoutChildren() {
  // The widths follow the panel, the vertical places are fixed. At 340 the message spans 16 to 284
  // and the image starts at 292, so they do not overlap.
  const int w = width();
  lblSubject->setGeometry(8, 4, std::max(0, w - 8 - 24), 16);
  sbClose->setGeometry(w - 20, 4, 16, 16);
  pbProgress->setGeometry(16, 34, std::max(0, w - 32), 17);
  lblMessage->setGeometry(16, 60, std::max(0, w - 16 - 56), 80);
  imgStatus->setGeometry(w - 48, 60, 32, 32);
}

void TPopupPanel::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  LayoutChildren();
}

void TPopupPanel::StyleChanged() {
  // The colours come from the form because the panel's own palette has been overwritten by an
  // earlier call.
  const QPalette source = fForm != nullptr ? fForm->palette() : QApplication::palette();
  QPalette own = palette();
  own.setColor(QPalette::Window, source.color(QPalette::Button));
  own.setColor(QPalette::WindowText, source.color(QPalette::WindowText));
  setPalette(own);
  QFont bold = lblSubject->font();
  bold.setBold(true);
  lblSubject->setFont(bold);
  update();
}

void TPopupPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
  // A pen one pixel wide draws a rectangle one pixel beyond its size, so without the adjustment
  // the right and bottom edges would be clipped.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.drawLine(0, kLineTop, width() - 1, kLineTop);
}

void TPopupPanel::changeEvent(QEvent* aEvent) {
  QWidget::changeEvent(aEvent);
  // (Its own palette, set here, reports a PaletteChange, which is left alone.)
  if (aEvent->type() == QEvent::StyleChange || aEvent->type() == QEvent::ApplicationPaletteChange)
    StyleChanged();
}

bool TPopupPanel::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // Anchored to the form's right and bottom edges.
  if (aWatched == fForm && aEvent->type() == QEvent::Resize && isVisible() && !tmrAnimate->isActive())
    move(ShownPosition());
  // The resize is only watched; the result of the base class lets the form handle it as usual.
  return QWidget::eventFilter(aWatched, aEvent);
}

} // namespace qv::glyphwarden
