#pragma once
// The small panel that slides up from the bottom right corner of the main
// window, above its status bar, while the service works: the progress of
// a running font operation, or of the indexing cycle with the time it
// expects to need. It follows the status reports of the cycle manager
// client and slides away five seconds after the last progress it showed.
// "X" keeps it hidden until the next operation slides it in.
#include "foundation/utils/exceptions.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QTimer;
class QToolButton;

namespace qv {
class TMemIniFile;
}
namespace qv::desktop {
class TGlyphwardenCycleManager;
}
namespace qv::win7 {
class TTaskbarProgress;
}

namespace qv::glyphwarden {

QV_DECLARE_EXCEPTION(EPopupPanelException, Exception);

enum TAnimateDirection { adNone, adSlideIn, adSlideOut };

// What the panel works with; a member left out is not used.
struct TPopupPanelContext {
  // The panel listens to its reports.
  desktop::TGlyphwardenCycleManager* CycleManager = nullptr;
  // The program's taskbar button follows the progress shown.
  win7::TTaskbarProgress* TaskbarProgress = nullptr;
  // Milliseconds of a monotonic clock; the system's by default.
  std::function<std::uint64_t()> TickCount;
};

class TPopupPanel : public QWidget, public TObjectEx {
  Q_OBJECT
  QV_OBJECT(TPopupPanel, EPopupPanelException)

public:
  // Sizes at 96 dots per inch, in logical pixels (Qt scales them).
  static constexpr int kWidth = 340;
  static constexpr int kHeight = 160;
  static constexpr int kAnimateMs = 50;
  // A slide ends at the latest this long after it began.
  static constexpr std::uint64_t kSlideLimitMs = 5000;
  // The panel goes this long after the last progress it showed.
  static constexpr std::uint64_t kLingerMs = 5000;

  // aOwner: a window (the main window); anything else raises.
  explicit TPopupPanel(QWidget* aOwner, TPopupPanelContext aContext = {});
  ~TPopupPanel() override;

  // The cycle manager's report (on the GUI thread).
  void CycleInfo(TObjectEx* aSender, const TMemIniFile& aInfo);
  // aPosition or aMaximum below 0: no progress bar; aIcon 0 or -1: no image.
  void ShowProgress(const std::string& aSubject, const std::string& aMessage, int aPosition, int aMaximum,
                    int aIcon);
  void Slide(TAnimateDirection aDirection);
  // One step of the running slide (tmrAnimate's tick).
  void AnimateTick();
  // The panel's place when it is shown: the owner's bottom right corner,
  // above its status bar.
  QPoint ShownPosition() const;
  // Colours from the form's style: button face, window text; the subject bold.
  void StyleChanged();

  bool Closed() const { return fClosed; }
  TAnimateDirection AnimateKind() const { return fAnimateKind; }
  // The message as shown (lines separated by "\n").
  std::string Subject() const;
  std::string Message() const;

  QLabel* lblSubject;
  QToolButton* sbClose;
  QLabel* lblMessage;
  QProgressBar* pbProgress;
  QLabel* imgStatus;
  QTimer* tmrAnimate;

protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
  void OperationProgress(const TMemIniFile& aInfo);
  void CycleProgress(const TMemIniFile& aInfo);
  void TaskbarOff();
  void LayoutChildren();
  int StatusBarHeight() const;
  std::uint64_t Now() const;

  TPopupPanelContext fContext;
  QWidget* fForm;
  bool fClosed = false;
  TAnimateDirection fAnimateKind = adNone;
  bool fFirst = false;
  std::uint64_t fStartTime = 0;
  std::uint64_t fLastMsg = 0;
  std::uint32_t fOperationId = 0;
  bool fOperationKnown = false;  // a report has named the last operation
  bool fInstallerActive = false;
  bool fCycleActive = false;
  std::uint32_t fCycleId = 0;
  std::int32_t fCycleDone = 0;
};

} // namespace qv::glyphwarden
