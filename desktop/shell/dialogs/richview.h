#pragma once
// The base of the windows that show a short text in the program's bracket
// markup (the welcome window): a header picture over a rich-text viewer, a
// height fitted to the content, and link clicks dispatched to the target's
// opener or, for a "$" target, to the window's own commands.
#include "desktop/vcl/forms/qvbase.h"

#include <string>
#include <vector>

class QLabel;
class QWidget;

namespace qv::datamodule {
struct TRichViewStyle;
}
namespace qv::gui {
class TRichView;
}

namespace qv::dialogs {

class TRichViewDialog : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  // aGlobalStyle: the text styles to copy; the program's resource module's
  // when none is given.
  explicit TRichViewDialog(QWidget* aOwner = nullptr, const datamodule::TRichViewStyle* aGlobalStyle = nullptr);
  ~TRichViewDialog() override;

  // Opens an https or mail link; any other target opens nothing.
  virtual void OpenURL(const std::string& aTarget);
  // A "$" link's command; nothing in the base.
  virtual void RunCommand(const std::string& aCommand);
  // The markup to show; none in the base.
  virtual void GetContent(std::string& aContent);

  // Parses the content into the viewer, formats it and fits the height.
  void BuildContent();
  void FitHeight();
  // A click on the link of that id.
  void rvContentJump(int aId);
  // The link targets by id, of the content last built.
  const std::vector<std::string>& URLs() const { return fURLs; }

  QWidget* pnlContent;
  QLabel* imgHeader;
  gui::TRichView* rvContent;

  static constexpr int kClientWidth = 560;
  static constexpr int kClientHeight = 472;
  static constexpr int kHeaderHeight = 64;
  static constexpr int kMinFitHeight = 300;

protected:
  // The most derived constructor's last step: the styles copied, the
  // content built.
  void AfterConstruction();
  // The height kept below the content for a subclass's controls.
  void SetBottomHeight(int aHeight);
  int BottomHeight() const { return fBottomHeight; }
  // Places the header, the viewer and the bottom area; a subclass places
  // its own controls after calling it.
  virtual void PlaceControls();
  void resizeEvent(QResizeEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;

private:
  void Rescale();
  void RegisterURL(int aId, const std::string& aTarget);

  const datamodule::TRichViewStyle* fGlobalStyle;
  std::vector<std::string> fURLs;
  int fBottomHeight = 0;
  bool fCreating = true;
  bool fShown = false;
};

} // namespace qv::dialogs
