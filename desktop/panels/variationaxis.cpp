/*
 * Shows one row per variation axis, a slider and a spin box kept in step, inside a scroll area.
 * SetData passes coordinates to the rows through ShowAxis, making rows as needed and reusing them
 * later; a change by the user travels back through the row's OnValueChanged to PanelValueChanged,
 * which reads the rows and reports a full set of coordinates. The box's update status is shared by
 * both directions and stops one control's change from setting off the other's handler. A row needs
 * Initialize before it is given data.
 */
#include "desktop/panels/variationaxis.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace qv::desktop {

namespace {

// A widget without a screen counts as 96 DPI, where Scaled leaves sizes unchanged.
int ScreenPPI(const QWidget& aWidget) {
  const QScreen* shown = aWidget.screen();
  return shown != nullptr ? static_cast<int>(std::lround(shown->logicalDotsPerInchY())) : 96;
}

// n × PPI / 96, to the nearest integer, halves away from zero.
int ScaledBy(int aValue, int aPPI) { return static_cast<int>(std::lround(aValue * aPPI / 96.0)); }

// Restores the box's idle state however the update ends.
class TStatusGuard {
public:
  // The destructor sets idle, not the former status, so guards must not nest: an inner one would
  // reopen the box to change signals before the outer update ends. The callers check for idle
  // first.
  TStatusGuard(TVariationBox& aBox, fontengine::TUpdateStatus aStatus) : fBox(aBox) { fBox.SetUpdateStatus(aStatus); }
  ~TStatusGuard() { fBox.SetUpdateStatus(fontengine::usIdle); }
  TStatusGuard(const TStatusGuard&) = delete;
  TStatusGuard& operator=(const TStatusGuard&) = delete;

private:
  TVariationBox& fBox;
};

} // namespace

void SetTrackBarRange(QSlider& aTrackBar, int aMinimum, int aMaximum) {
  if (aMaximum < aMinimum)
    aMaximum = aMinimum;
  // The order keeps minimum <= maximum between the two calls, so that Qt doesn't drag the other
  // end along. Going from 0..99 to 400..900, the maximum rises first; going from 400..900 to
  // 0..100, the minimum falls first.
  if (aTrackBar.maximum() < aMinimum) {
    aTrackBar.setMaximum(aMaximum);
    aTrackBar.setMinimum(aMinimum);
  } else {
    aTrackBar.setMinimum(aMinimum);
    aTrackBar.setMaximum(aMaximum);
  }
}

// ---------------------------------------------------------------------------
// TVariationPanel

TVariationPanel::TVariationPanel(QWidget* aOwner) : QWidget(aOwner) {}

TVariationPanel::~TVariationPanel() = default;

int TVariationPanel::Scaled(int aValue) const { return ScaledBy(aValue, ScreenPPI(*this)); }

void TVariationPanel::Initialize(TVariationBox& aBox) {
  fVariationBox = &aBox;
  setFixedHeight(Scaled(TVariationBox::kRowHeight));

  fLabel = new QLabel(this);
  fLabel->setObjectName("fLabel");
  fLabel->move(Scaled(16), Scaled(8) / 2);

  fTrackbar = new QSlider(Qt::Horizontal, this);
  fTrackbar->setObjectName("fTrackbar");
  fTrackbar->setTickPosition(QSlider::NoTicks);
  fTrackbar->setGeometry(Scaled(8), Scaled(24), fTrackbar->width(), Scaled(24));
  // Qt emits valueChanged for changes made by code as well as by the user; the handler tells them
  // apart by the box's update status.
  connect(fTrackbar, &QSlider::valueChanged, this, [this] { TrackBarChanged(); });

  fEdit = new QDoubleSpinBox(this);
  fEdit->setObjectName("fEdit");
  fEdit->setDecimals(4);
  fEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The spin box's default range of 0 to 99.99 would clamp most axis values, a weight of 400 for
  // instance.
  fEdit->setRange(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
  fEdit->resize(Scaled(85), fEdit->sizeHint().height());
  connect(fEdit, &QDoubleSpinBox::valueChanged, this, [this] { EditChanged(); });
  LayoutControls();
}

void TVariationPanel::LayoutControls() {
  // A resize can arrive before Initialize has made the controls. The spin box is made last, so
  // once it exists the slider does too.
  if (fEdit == nullptr)
    return;
  setFixedHeight(Scaled(TVariationBox::kRowHeight));
  const int editWidth = fEdit->width();
  // At 96 DPI a row 400 wide with an 85 wide spin box gives the slider 283, from 8 to 291, and the
  // spin box starts at 299. A very narrow row gives the slider zero width, not a negative one.
  fTrackbar->resize(std::max(0, width() - editWidth - 2 * Scaled(16)), Scaled(24));
  fEdit->move(width() - editWidth - Scaled(16), Scaled(24));
}

void TVariationPanel::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  LayoutControls();
}

// Runs under SetData's guard, so the slider and spin box signals raised here are ignored and
// nothing is reported as a user's change.
void TVariationPanel::SetAxisData(const std::string& aName, double aValue, double aMaximum, double aDefault,
                                  double aMinimum) {
  setVisible(true);
  const auto number = [](double aNumber) { return fontengine::FloatToDisplayText(true, aNumber); };
  fLabel->setText(QString::fromStdString(aName + " [" + number(aMinimum) + " - " + number(aMaximum) + "] (" +
                                         number(aDefault) + ")"));
  fLabel->adjustSize();

  // The slider holds integers, so values are multiplied by a power of ten until the range has at
  // least 256 positions or the factor reaches 1000. 100..900 keeps factor 1; 75..100 gets 100,
  // since 25 and 250 are too few and 2500 is enough. An empty range ends at 1000.
  fFactor = 1;
  while (fFactor * (aMaximum - aMinimum) < 256 && fFactor < 1000)
    fFactor *= 10;
  // Rounding outwards keeps both ends of the axis reachable when they fall between two slider
  // positions.
  const int minimum = static_cast<int>(std::floor(aMinimum * fFactor));
  const int maximum = static_cast<int>(std::ceil(aMaximum * fFactor));
  SetTrackBarRange(*fTrackbar, minimum, maximum);
  fTrackbar->setValue(static_cast<int>(std::lround(fFactor * aValue)));
  fTrackbar->setSingleStep((fTrackbar->maximum() - fTrackbar->minimum()) / 100);
  fTrackbar->setPageStep((fTrackbar->maximum() - fTrackbar->minimum()) / 10);
  fEdit->setValue(aValue);
  // Read back from the slider, which may have clamped the value, so that TrackBarChanged compares
  // with the position really shown.
  fPosition = fTrackbar->value();
}

void TVariationPanel::TrackBarChanged() {
  if (fVariationBox == nullptr || fVariationBox->UpdateStatus() != fontengine::usIdle)
    return;
  if (fTrackbar->value() == fPosition)
    return;
  fPosition = fTrackbar->value();
  // With the status no longer idle, the spin box's own signal returns at once from EditChanged.
  // The status also holds while OnValueChanged runs, so a SetData called from there does nothing.
  TStatusGuard guard(*fVariationBox, fontengine::usUpdatingValues);
  fEdit->setValue(static_cast<double>(fPosition) / fFactor);
  if (OnValueChanged)
    OnValueChanged();
}

void TVariationPanel::EditChanged() {
  if (fVariationBox == nullptr || fVariationBox->UpdateStatus() != fontengine::usIdle)
    return;
  TStatusGuard guard(*fVariationBox, fontengine::usUpdatingValues);
  // The slider takes the nearest position within its range while the spin box keeps the number
  // entered: with factor 1, 400.3 puts the slider at 400. PanelValueChanged reads the spin box, so
  // the fraction isn't lost.
  fTrackbar->setValue(static_cast<int>(std::lround(fFactor * fEdit->value())));
  fPosition = fTrackbar->value();
  if (OnValueChanged)
    OnValueChanged();
}

// ---------------------------------------------------------------------------
// TVariationBox

TVariationBox::TVariationBox(QWidget* aOwner) : QScrollArea(aOwner) {
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setTracking(true);
  setWidgetResizable(true);
  fMainPanel = new QWidget;
  fMainPanel->setObjectName("fMainPanel");
  auto* stack = new QVBoxLayout(fMainPanel);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->setAlignment(Qt::AlignTop);
  setWidget(fMainPanel);
  // Nothing shows until SetData gives the panel a height; its width follows the viewport because
  // the widget is resizable.
  fMainPanel->setFixedHeight(0);
}

TVariationBox::~TVariationBox() = default;

int TVariationBox::Scaled(int aValue) const { return ScaledBy(aValue, ScreenPPI(*this)); }

void TVariationBox::SetData(const fontengine::TVarCoordinates& aCoordinates,
                            const fontengine::TVariationAxes* aAxes) {
  // Drops calls made while an update runs, such as one from an OnCoordinatesChanged handler, which
  // would otherwise rewrite the row being edited.
  if (fUpdateStatus != fontengine::usIdle)
    return;
  // Kept as a plain pointer and read again on each user change, so the axes must outlive their use
  // here.
  fVariationAxes = aAxes;
  TStatusGuard guard(*this, fontengine::usUpdatingUI);
  if (aAxes != nullptr) {
    for (int32_t i = 0; i < aAxes->Count(); ++i) {
      const fontengine::TVariationAxis& axis = aAxes->Items(i);
      if (!axis.axisUsed || axis.LocationIndex() < 0)
        continue;
      const int index = axis.LocationIndex();
      // A list shorter than the axes shows the axis at its default.
      const double coordinate =
          aCoordinates.ValidIndex(index) ? static_cast<double>(aCoordinates[index]) : axis.DesignSpaceDef();
      ShowAxis(index, coordinate, *aAxes, i);
    }
    const int used = aAxes->Used();
    // Rows are hidden, not deleted, for the next font: going from five used axes to three hides
    // rows 3 and 4. This and the height below count on location indices running from 0 to Used() -
    // 1.
    for (std::size_t i = static_cast<std::size_t>(used); i < fVariationPanels.size(); ++i)
      fVariationPanels[i]->setVisible(false);
    fMainPanel->setFixedHeight(Scaled(kRowHeight) * used);
  } else {
    fMainPanel->setFixedHeight(0);
  }
  Realign();
}

void TVariationBox::SetData(const fontengine::TVarTuple& aTuple, const fontengine::TVariationAxes* aAxes) {
  fontengine::TVarCoordinates coordinates;
  if (aAxes != nullptr)
    aAxes->SetCoordinates(coordinates, aTuple, false);
  SetData(coordinates, aAxes);
}

void TVariationBox::ShowAxis(int aLocationIndex, double aCoordinate, const fontengine::TVariationAxes& aAxes,
                             int aAxisIndex) {
  const fontengine::TVariationAxis& axis = aAxes.Items(aAxisIndex);
  // Rows are indexed by location, not by axis order. If location 2 comes first, rows 0 to 2 are
  // all made now, and the earlier ones are filled when their axes come.
  while (static_cast<std::size_t>(aLocationIndex) >= fVariationPanels.size()) {
    auto* row = new TVariationPanel(fMainPanel);
    row->Initialize(*this);
    // Rows stack in the order they are made.
    fMainPanel->layout()->addWidget(row);
    row->OnValueChanged = [this] { PanelValueChanged(); };
    fVariationPanels.push_back(row);
  }
  TVariationPanel& row = *fVariationPanels[static_cast<std::size_t>(aLocationIndex)];
  const std::string name = axis.Names.DefaultName();
  // The coordinate arrives in design space. User mode converts it, but takes the limits and
  // default straight from the axis's own user values.
  if (fDisplayMode == dmUser)
    row.SetAxisData(name, axis.DesignSpaceToUser(aCoordinate), axis.maxValue, axis.defaultValue, axis.minValue);
  else
    row.SetAxisData(name, aCoordinate, axis.DesignSpaceMax(), axis.DesignSpaceDef(), axis.DesignSpaceMin());
}

void TVariationBox::HideData() {
  // Collapses the view without touching the rows or the axes; the next accepted SetData restores
  // the height.
  fMainPanel->setFixedHeight(0);
  Realign();
}

void TVariationBox::ReinitDPIAwareness() { Realign(); }

void TVariationBox::Realign() {
  for (TVariationPanel* row : fVariationPanels)
    row->LayoutControls();
  // Applies the row positions at once instead of at the next layout event.
  fMainPanel->layout()->activate();
}

void TVariationBox::PanelValueChanged() {
  if (fVariationAxes == nullptr)
    return;
  fontengine::TVarCoordinates coordinates;
  // Starting from the defaults gives axes skipped below a valid coordinate.
  fVariationAxes->DefaultCoordinates(coordinates);
  for (int32_t i = 0; i < fVariationAxes->Count(); ++i) {
    const fontengine::TVariationAxis& axis = fVariationAxes->Items(i);
    const int index = axis.LocationIndex();
    if (!axis.axisUsed || index < 0 || static_cast<std::size_t>(index) >= fVariationPanels.size() ||
        !coordinates.ValidIndex(index))
      continue;
    double value = fVariationPanels[static_cast<std::size_t>(index)]->Edit()->value();
    // The reverse of ShowAxis's conversion, so listeners get design space coordinates in either
    // display mode.
    if (fDisplayMode == dmUser)
      value = axis.UserToDesignSpace(value);
    coordinates[index] = static_cast<float>(value);
  }
  if (OnCoordinatesChanged)
    OnCoordinatesChanged(this, coordinates);
}

void TVariationBox::wheelEvent(QWheelEvent* aEvent) {
  if (!rect().contains(aEvent->position().toPoint())) {
    QScrollArea::wheelEvent(aEvent);
    return;
  }
  QScrollBar* bar = verticalScrollBar();
  // Angle units are used directly as scroll bar units: a usual wheel notch of 120 moves the view
  // by 120. The bar clamps at its ends, and the event is accepted even there, so a parent doesn't
  // start scrolling.
  bar->setValue(bar->value() - aEvent->angleDelta().y());
  aEvent->accept();
}

} // namespace qv::desktop
