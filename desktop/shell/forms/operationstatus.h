#pragma once
// The window that lists the fonts the service could not handle in a font
// operation (install, load, uninstall, delete, move ...) with the operation
// and the reason. The main window makes the one instance at its start; from
// then on the window receives every feedback of the font operator client,
// shows itself when issues arrive and keeps the newest 50 of them, newest
// first. "Close" only hides it.
#include "desktop/vcl/forms/qvbase.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QStatusBar;
class QTreeView;

namespace qv::desktop {
class TGlyphwardenFontOperator;
class TGlyphwardenSettings;
struct TResultRows;
} // namespace qv::desktop

namespace qv::forms {

struct TFontOperationIssue {
  std::string fFontName;
  std::uint32_t fOperation = 0;  // TFontOperation
  std::uint32_t fStatus = 0;     // TWorkItemStatus
};

// The operation column's text: "Install", "Delete", ...; empty for the group
// removals and for values the window does not know.
std::string OperationIssueOperationText(std::uint32_t aOperation);
// The reason column's text: "Still active", ...; "Unknown" for a status
// that has no text.
std::string OperationIssueReasonText(std::uint32_t aStatus);

// What the window works with; a member left out is not used.
struct TOperationStatusContext {
  // Placement, columns and sorting are kept there.
  desktop::TGlyphwardenSettings* Settings = nullptr;
  // The window registers itself as its feedback handler.
  desktop::TGlyphwardenFontOperator* FontOperator = nullptr;
  // Shows or hides the main window's "Font operation issues!" label.
  std::function<void(bool aVisible)> ShowIssuesLabel;
};

class TOperationStatusForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr std::size_t kMaxIssues = 50;
  static constexpr int kClientWidth = 680;
  static constexpr int kClientHeight = 379;

  // aOwner: the main window (the window stays above it).
  explicit TOperationStatusForm(TOperationStatusContext aContext, QWidget* aOwner = nullptr);
  ~TOperationStatusForm() override;

  // The font operator's feedback (on the GUI thread): columns font id,
  // status, font name, operation.
  void FeedbackReady(const desktop::TResultRows& aFeedback);
  // "Clear": no issues, the main window's label hidden; the window stays.
  void ClearIssues();
  // The fixed state the screenshot macro shows.
  void PrepareScreenShot();

  // In arrival order, the oldest first.
  const std::deque<TFontOperationIssue>& Issues() const { return fIssues; }

  QTreeView* vstStatus;
  QPushButton* btnClear;
  QPushButton* btnClose;
  QStatusBar* sbStatus;
  QLabel* lblIssueCount;

protected:
  void showEvent(QShowEvent* aEvent) override;

private:
  class TIssueModel;

  void IssuesChanged();
  void RestoreState();
  void StoreState();

  TOperationStatusContext fContext;
  std::deque<TFontOperationIssue> fIssues;
  TIssueModel* fModel = nullptr;
  bool fPlacementRestored = false;
  bool fShownOnce = false;
};

} // namespace qv::forms
