#pragma once
// The variation box: a scroll box with one slider row per used variation
// axis of a font, each a label, a track bar and a number box. Every change a
// user makes in a row is reported as a whole new set of design-space
// coordinates. Rows are made on demand and kept: a font with fewer axes
// hides the rows it does not need.
#include "fontengine/base/lists.h"
#include "fontengine/base/types.h"

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <vector>

class QDoubleSpinBox;
class QLabel;
class QSlider;

namespace qv::fontengine {
class TVariationAxes;
}

namespace qv::desktop {

class TVariationBox;

enum TDisplayMode { dmDesign, dmUser };

using TCoordinatesChangedEvent =
    std::function<void(QObject* aSender, const fontengine::TVarCoordinates& aCoordinates)>;

// One row: the axis's name and range, its track bar and its number box.
class TVariationPanel : public QWidget {
public:
  explicit TVariationPanel(QWidget* aOwner = nullptr);
  ~TVariationPanel() override;

  // Builds the row's controls; the row passes its changes through aBox.
  void Initialize(TVariationBox& aBox);
  void SetAxisData(const std::string& aName, double aValue, double aMaximum, double aDefault, double aMinimum);
  void LayoutControls();

  std::function<void()> OnValueChanged;

  QLabel* Label() const { return fLabel; }
  QSlider* Trackbar() const { return fTrackbar; }
  QDoubleSpinBox* Edit() const { return fEdit; }
  int Factor() const { return fFactor; }
  int Position() const { return fPosition; }

protected:
  void resizeEvent(QResizeEvent* aEvent) override;

private:
  int Scaled(int aValue) const;
  void TrackBarChanged();
  void EditChanged();

  TVariationBox* fVariationBox = nullptr;
  QLabel* fLabel = nullptr;
  QSlider* fTrackbar = nullptr;
  QDoubleSpinBox* fEdit = nullptr;
  int fPosition = 0;
  int fFactor = 1;
};

using TVariationPanels = std::vector<TVariationPanel*>;

class TVariationBox : public QScrollArea {
public:
  static constexpr int kRowHeight = 52;

  explicit TVariationBox(QWidget* aOwner = nullptr);
  ~TVariationBox() override;

  // Shows the axes at design-space coordinates (entry k for the used axis
  // with location index k). The axes are borrowed until the next call.
  void SetData(const fontengine::TVarCoordinates& aCoordinates, const fontengine::TVariationAxes* aAxes);
  // The same at a normalised location.
  void SetData(const fontengine::TVarTuple& aTuple, const fontengine::TVariationAxes* aAxes);
  void HideData();
  void ReinitDPIAwareness();

  TDisplayMode DisplayMode() const { return fDisplayMode; }
  void SetDisplayMode(TDisplayMode aValue) { fDisplayMode = aValue; }
  fontengine::TUpdateStatus UpdateStatus() const { return fUpdateStatus; }
  void SetUpdateStatus(fontengine::TUpdateStatus aValue) { fUpdateStatus = aValue; }

  TCoordinatesChangedEvent OnCoordinatesChanged;

  QWidget* MainPanel() const { return fMainPanel; }
  const TVariationPanels& VariationPanels() const { return fVariationPanels; }

protected:
  void wheelEvent(QWheelEvent* aEvent) override;

private:
  int Scaled(int aValue) const;
  void ShowAxis(int aLocationIndex, double aCoordinate, const fontengine::TVariationAxes& aAxes, int aAxisIndex);
  void PanelValueChanged();
  void Realign();

  QWidget* fMainPanel = nullptr;
  TVariationPanels fVariationPanels;
  TDisplayMode fDisplayMode = dmDesign;
  const fontengine::TVariationAxes* fVariationAxes = nullptr;
  fontengine::TUpdateStatus fUpdateStatus = fontengine::usIdle;
};

// A maximum below the minimum is raised to it; the bar never holds a
// minimum above its maximum on the way.
void SetTrackBarRange(QSlider& aTrackBar, int aMinimum, int aMaximum);

} // namespace qv::desktop
