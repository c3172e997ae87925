// The variation box: the track bar scale of each axis range (a table), rows
// kept but hidden when a font with fewer axes follows, no echo between a
// row's two controls and none while the box shows data, the wheel scrolling
// the rows by its delta, and Inter's real axes in user values: its label,
// and each named instance typed in from the font's own 'fvar' records
// reports that instance's design coordinates.
#include "desktop/panels/variationaxis.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/model/varinstances.h"
#include "testing/corpus.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::desktop {
namespace {
namespace variationaxis_test {

using fontengine::TVarCoordinates;
using fontengine::TVariationAxes;

// One axis of a made-up font. The tables below fill it by position as {tag, minimum, default,
// maximum}, so the member order must stay.
struct TRange {
  const char* Tag;
  double Min, Def, Max;
};

// Appends one axis per range in the order given, which lets the tests match row n of the box with
// entry n of their table.
void AddAxes(TVariationAxes& aAxes, const std::vector<TRange>& aRanges) {
  for (const TRange& r : aRanges) {
    fontengine::TVariationAxis& axis = aAxes.AddVariationAxis(-1);
    axis.InitByTag(r.Tag);
    // The range is written after InitByTag so that the table's numbers are the last ones stored,
    // whatever the tag set up.
    axis.minValue = r.Min;
    axis.defaultValue = r.Def;
    axis.maxValue = r.Max;
  }
  // Done once, after the last axis has been added.
  aAxes.RebuildIds();
}

TVarCoordinates Defaults(const TVariationAxes& aAxes) {
  TVarCoordinates c;
  aAxes.DefaultCoordinates(c);
  return c;
}

// Records every reported set of coordinates.
struct TRecorder {
  // One entry per report, oldest first; each entry holds the coordinates of the whole font, one
  // per axis, not just the axis that changed.
  std::vector<std::vector<float>> Reports;
  // The callback keeps a pointer to this recorder, so the recorder must not be moved once
  // attached. Attach before the SetData under test, or a report made by SetData itself would be
  // missed.
  void Attach(TVariationBox& aBox) {
    aBox.OnCoordinatesChanged = [this](QObject*, const TVarCoordinates& aCoordinates) {
      Reports.push_back(aCoordinates.Values());
    };
  }
};

// Replaces the number in the box as a user would: with the old text selected, the first key
// overwrites it. The keys arrive one by one, so there may be reports for half-typed numbers;
// callers therefore look at the last report, not at the count.
void Type(QDoubleSpinBox& aEdit, const QString& aText) {
  aEdit.selectAll();
  QTest::keyClicks(&aEdit, aText);
}

TEST(VariationBox, EachAxisRangeGetsItsTrackBarScale) {
  struct Case {
    TRange Range;
    // The expected numbers fit one rule: the factor is the first of 1, 10, 100, 1000 that spreads
    // the range over at least 256 positions. A range of 30 gives 30, then 300, so the factor is
    // 10; a range of 10 gives 10, 100, then 1000, so it is 100. A line step is a hundredth of the
    // positions and a page step a tenth, both rounded down: 0.5 to 2.25 covers 1750 positions,
    // hence 17 and 175.
    int Factor, MinPos, MaxPos, Line, Page;
  };
  const Case cases[] = {
      {{"wght", 100, 400, 900}, 1, 100, 900, 8, 80},
      {{"wdth", 0, 0, 1}, 1000, 0, 1000, 10, 100},
      // 2 × 100 is still below 256.
      {{"slnt", -1, 0, 1}, 1000, -1000, 1000, 20, 200},
      {{"opsz", 0.5, 1, 2.25}, 1000, 500, 2250, 17, 175},
      {{"ital", 0, 0, 10}, 100, 0, 1000, 10, 100},
      {{"GRAD", 0, 0, 30}, 10, 0, 300, 3, 30},
  };
  for (const Case& c : cases) {
    TVariationAxes axes;
    AddAxes(axes, {c.Range});
    TVariationBox box;
    TRecorder recorder;
    recorder.Attach(box);
    box.SetData(Defaults(axes), &axes);
    ASSERT_EQ(box.VariationPanels().size(), 1u) << c.Range.Tag;
    const TVariationPanel& row = *box.VariationPanels()[0];
    EXPECT_EQ(row.Factor(), c.Factor) << c.Range.Tag;
    EXPECT_EQ(row.Trackbar()->minimum(), c.MinPos) << c.Range.Tag;
    EXPECT_EQ(row.Trackbar()->maximum(), c.MaxPos) << c.Range.Tag;
    EXPECT_EQ(row.Trackbar()->singleStep(), c.Line) << c.Range.Tag;
    EXPECT_EQ(row.Trackbar()->pageStep(), c.Page) << c.Range.Tag;
    // The bar counts in whole positions, value times factor: the default 1 of "opsz" stands at
    // 1000 while the number box still shows 1.
    EXPECT_EQ(row.Trackbar()->value(), static_cast<int>(c.Range.Def * c.Factor)) << c.Range.Tag;
    EXPECT_EQ(row.Position(), row.Trackbar()->value()) << c.Range.Tag;
    EXPECT_DOUBLE_EQ(row.Edit()->value(), c.Range.Def) << c.Range.Tag;
    // Showing data reports nothing.
    EXPECT_TRUE(recorder.Reports.empty()) << c.Range.Tag;
  }
}

TEST(VariationBox, AFontWithFewerAxesHidesTheRowsItDoesNotUse) {
  TVariationAxes five, three;
  AddAxes(five, {{"wght", 100, 400, 900}, {"wdth", 75, 100, 125}, {"slnt", -10, 0, 0}, {"opsz", 8, 14, 72},
                 {"GRAD", -200, 0, 150}});
  AddAxes(three, {{"wght", 200, 400, 800}, {"wdth", 50, 100, 100}, {"ital", 0, 0, 1}});
  TVariationBox box;
  box.resize(400, 600);
  box.show();
  // Five rows are made here. The shorter font that follows must reuse the first three and hide the
  // other two rather than delete them, so the row count stays at 5.
  box.SetData(Defaults(five), &five);
  ASSERT_EQ(box.VariationPanels().size(), 5u);
  EXPECT_EQ(box.MainPanel()->height(), 5 * 52);
  box.SetData(Defaults(three), &three);
  ASSERT_EQ(box.VariationPanels().size(), 5u);
  const std::vector<bool> visible = {true, true, true, false, false};
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(box.VariationPanels()[i]->isVisible(), visible[i]) << i;
  EXPECT_EQ(box.MainPanel()->height(), 3 * 52);
  // The third row showed "slnt" before and "ital" now, so this also proves that a reused row gets
  // a new label, written as name, range and default.
  EXPECT_EQ(box.VariationPanels()[2]->Label()->text().toStdString(), "Italic [0 - 1] (0)");
  // The rows stack without gaps, and each row is 52 pixels high.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(box.VariationPanels()[static_cast<std::size_t>(i)]->y(), 52 * i) << i;
    EXPECT_EQ(box.VariationPanels()[static_cast<std::size_t>(i)]->height(), 52) << i;
  }
  box.HideData();
  EXPECT_EQ(box.MainPanel()->height(), 0);
  // Five again: the same rows come back.
  const TVariationPanel* first = box.VariationPanels()[0];
  box.SetData(Defaults(five), &five);
  // Compares addresses: the row must be the same object, not an equal new one.
  EXPECT_EQ(box.VariationPanels()[0], first);
  EXPECT_TRUE(box.VariationPanels()[4]->isVisible());
  EXPECT_EQ(box.MainPanel()->height(), 5 * 52);
  // The wheel scrolls the rows by its delta, within the scroll range.
  box.resize(400, 100);
  QApplication::processEvents();
  QScrollBar& bar = *box.verticalScrollBar();
  ASSERT_EQ(bar.maximum(), 5 * 52 - box.viewport()->height());
  // Sends one wheel event to the viewport, where a scroll area receives its mouse input. The pixel
  // delta stays null, so the angle delta alone carries the movement; 120 is one notch of an
  // ordinary wheel.
  const auto wheel = [&](int aDelta) {
    const QPointF pos(20, 20);
    QWheelEvent event(pos, box.viewport()->mapToGlobal(pos), QPoint(), QPoint(0, aDelta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box.viewport(), &event);
    EXPECT_TRUE(event.isAccepted());
  };
  wheel(-120);
  EXPECT_EQ(bar.value(), 120);
  // The second notch would lead to 240. With a viewport about 100 pixels high the range ends near
  // 160, so the bar has to stop at its maximum.
  wheel(-120);
  EXPECT_EQ(bar.value(), bar.maximum());
  wheel(120);
  EXPECT_EQ(bar.value(), bar.maximum() - 120);
  // Without axes the coordinates have nothing to belong to, and the box empties just as it does
  // after HideData.
  box.SetData(Defaults(five), nullptr);
  EXPECT_EQ(box.MainPanel()->height(), 0);
}

TEST(VariationBox, ARowPassesEachChangeOnOnceAndTheOtherControlDoesNotEcho) {
  TVariationAxes axes;
  AddAxes(axes, {{"wght", 100, 400, 900}, {"opsz", 0.5, 1, 2.25}});
  TVariationBox box;
  box.resize(400, 300);
  box.show();
  TRecorder recorder;
  recorder.Attach(box);
  box.SetData(Defaults(axes), &axes);
  TVariationPanel& weight = *box.VariationPanels()[0];
  TVariationPanel& size = *box.VariationPanels()[1];

  // The size axis has the factor 1000, so position 1500 means 1.5. Exactly one report may follow:
  // the number box is updated to 1.5 too, and a second report would be its echo.
  size.Trackbar()->setValue(1500);
  ASSERT_EQ(recorder.Reports.size(), 1u);
  EXPECT_EQ(recorder.Reports[0], (std::vector<float>{400, 1.5f}));
  EXPECT_DOUBLE_EQ(size.Edit()->value(), 1.5);
  // The same position again is no change.
  size.Trackbar()->setValue(1500);
  EXPECT_EQ(recorder.Reports.size(), 1u);

  // Typed into the number box, then the track bar dragged back to where it
  // was before: both are passed on.
  recorder.Reports.clear();
  Type(*weight.Edit(), "700");
  // Checks for at least one report instead of exactly one, because "700" arrives as three key
  // presses.
  ASSERT_FALSE(recorder.Reports.empty());
  EXPECT_EQ(recorder.Reports.back(), (std::vector<float>{700, 1.5f}));
  EXPECT_EQ(weight.Trackbar()->value(), 700);
  EXPECT_EQ(weight.Position(), 700);
  recorder.Reports.clear();
  // 400 is where the bar stood before the typing. Had the bar not followed to 700, setting 400
  // would be no change for it and the report would be missing.
  weight.Trackbar()->setValue(400);
  ASSERT_EQ(recorder.Reports.size(), 1u);
  EXPECT_EQ(recorder.Reports[0], (std::vector<float>{400, 1.5f}));

  // New data while showing: rows are set without any report.
  recorder.Reports.clear();
  TVarCoordinates at;
  at.Add(650);
  at.Add(2.0f);
  // Both values differ from those on show, so both controls of each row really have to move, and a
  // missing guard against echoes would show up as a report.
  box.SetData(at, &axes);
  EXPECT_TRUE(recorder.Reports.empty());
  EXPECT_EQ(weight.Trackbar()->value(), 650);
  EXPECT_EQ(size.Trackbar()->value(), 2000);
  // A normalised location: the weight at its maximum, the size half way down.
  fontengine::TVarTuple tuple;
  tuple.Add(1.0);
  tuple.Add(-0.5);
  // Normalised values run from -1 at the minimum through 0 at the default to 1 at the maximum. For
  // the size, -0.5 lies half way from 1 down to 0.5, which is 0.75 or position 750.
  box.SetData(tuple, &axes);
  EXPECT_TRUE(recorder.Reports.empty());
  EXPECT_EQ(weight.Trackbar()->value(), 900);
  EXPECT_EQ(size.Trackbar()->value(), 750);
}

// The 'fvar' records of a font file: the axes' tags and the instances'
// user coordinates.
struct TFvar {
  std::vector<std::string> Tags;
  // In file order, each with one value per axis in the order of Tags.
  std::vector<std::vector<double>> Instances;
};

// Reads a big-endian number of up to four bytes; the bytes 01 90 give 400. Each byte goes through
// an unsigned type, since a negative char would otherwise spill ones into the higher bits. The
// caller must keep the whole range inside the data.
std::uint32_t Be(const QByteArray& aData, qsizetype aAt, int aSize) {
  std::uint32_t v = 0;
  for (int i = 0; i < aSize; ++i)
    v = v << 8 | static_cast<std::uint8_t>(aData.at(aAt + i));
  return v;
}

// Reads the table directly, without the importer, so that the importer's instances can be checked
// against an independent source. A font without the table gives empty lists, which the caller's
// check of the tags catches.
TFvar ReadFvar(const QString& aPath) {
  QFile file(aPath);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray data = file.readAll();
  TFvar fvar;
  const std::uint32_t tables = Be(data, 4, 2);
  for (std::uint32_t t = 0; t < tables; ++t) {
    const qsizetype record = 12 + 16 * static_cast<qsizetype>(t);
    if (data.mid(record, 4) != "fvar")
      continue;
    const qsizetype at = Be(data, record + 8, 4);
    // This offset counts from the start of the table, not of the file.
    const qsizetype axesAt = at + Be(data, at + 4, 2);
    // Record sizes are taken from the file and used as strides, because an instance record may
    // carry an extra field after its coordinates.
    const std::uint32_t axisCount = Be(data, at + 8, 2), axisSize = Be(data, at + 10, 2);
    const std::uint32_t instanceCount = Be(data, at + 12, 2), instanceSize = Be(data, at + 14, 2);
    for (std::uint32_t a = 0; a < axisCount; ++a)
      fvar.Tags.push_back(data.mid(axesAt + a * axisSize, 4).toStdString());
    const qsizetype instancesAt = axesAt + axisCount * axisSize;
    for (std::uint32_t i = 0; i < instanceCount; ++i) {
      // The coordinates start four bytes into the record and are signed 16.16 numbers. The cast to
      // a signed type has to come before the division: FFF60000 must become -10, not a large
      // positive value.
      std::vector<double> values;
      for (std::uint32_t a = 0; a < axisCount; ++a)
        values.push_back(static_cast<std::int32_t>(Be(data, instancesAt + i * instanceSize + 4 + 4 * a, 4)) /
                         65536.0);
      fvar.Instances.push_back(values);
    }
  }
  return fvar;
}

TEST(VariationBox, InterInUserValuesReportsEachNamedInstancesDesignCoordinates) {
  QV_CORPUS_FILE(file, "fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
  fontengine::TFontContainer font;
  fontengine::TOpenTypeImporter importer(font);
  importer.FixGlyphNames = fontengine::fgnNever;
  importer.ImportFromFile(file.string());
  TVariationAxes& axes = font.VariationAxes();
  fontengine::TVarInstances& instances = font.VarInstances();
  const TFvar fvar = ReadFvar(QString::fromStdString(file.string()));
  ASSERT_EQ(fvar.Tags, (std::vector<std::string>{"wght", "slnt"}));
  // The loop below uses one index for both lists, so their lengths must agree first.
  ASSERT_EQ(static_cast<std::size_t>(instances.Count()), fvar.Instances.size());
  ASSERT_EQ(axes.Used(), 2);

  TVariationBox box;
  // Rows take user values from here on, which is what the font's own records hold, while reports
  // stay in design coordinates.
  box.SetDisplayMode(dmUser);
  box.resize(400, 300);
  box.show();
  TRecorder recorder;
  recorder.Attach(box);
  box.SetData(Defaults(axes), &axes);
  ASSERT_EQ(box.VariationPanels().size(), 2u);
  EXPECT_EQ(box.VariationPanels()[0]->Label()->text().toStdString(), "Weight [100 - 900] (400)");
  EXPECT_EQ(box.VariationPanels()[1]->Label()->text().toStdString(), "Slant [-10 - 0] (0)");

  // Reports are not cleared between instances. An axis whose value stays the same need not report
  // again, and the last report still describes the current state of both rows.
  for (int32_t i = 0; i < instances.Count(); ++i) {
    const std::vector<double>& values = fvar.Instances[static_cast<std::size_t>(i)];
    for (std::size_t a = 0; a < values.size(); ++a)
      Type(*box.VariationPanels()[a]->Edit(), QString::number(values[a]));
    ASSERT_FALSE(recorder.Reports.empty()) << i;
    const TVarCoordinates& expected = instances.Items(i).Coordinates;
    ASSERT_EQ(recorder.Reports.back().size(), static_cast<std::size_t>(expected.Count())) << i;
    for (int32_t a = 0; a < expected.Count(); ++a)
      EXPECT_FLOAT_EQ(recorder.Reports.back()[static_cast<std::size_t>(a)], expected[a]) << i << " axis " << a;
  }
}

} // namespace variationaxis_test
} // namespace
} // namespace qv::desktop
