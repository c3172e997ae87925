// The sample panel's layout features preview over real corpus fonts, fed as
// the selected font handler feeds it (a summary with the file's bytes): the
// loader imports the bytes on its own thread, the preview shapes the text
// with the chosen features and lays it out. The shaped glyphs, advances and
// offsets equal hb-shape's with the same features (Inter at its Bold
// instance and off the instances, with the same variations), and the
// laid-out pen positions are the origin plus the scaled advances. Each named
// instance of Inter and Karla sets the sliders to its values and gives the
// glyphs fontTools' instancer gives; sliders on a master use it, anywhere
// else the instance box reads "<custom>". AmiriQuranColored's colour layers
// in the preview are FreeType's colour bitmaps. "Loading font." shows
// until the loader delivers, a font chosen while an earlier one is still
// importing never shows the earlier one, cut bytes show "Failed to load the
// font." without a message box, safe mode loads nothing, and a collection
// member leaves memo mode. The preset, check list, margin and scroll bar
// rules are a table of cases.
#include "desktop/client/tests/client_host.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/panels/fontloader.h"
#include "foundation/utils/garbagecollector.h"
#include "desktop/panels/glyphcanvas.h"
#include "desktop/panels/qvcpaintbox.h"
#include "desktop/panels/sample.h"
#include "desktop/panels/tests/freetype_glyphs.h"
#include "desktop/panels/variationaxis.h"
#include "fontengine/base/features.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/geometry/compositemember.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/shaping/glyphrun.h"
#include "protocol/tanglewood/fontinformation.h"
#include "protocol/tanglewood/summarygenerator/summary.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <condition_variable>
#include <thread>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <mutex>
#include <regex>

namespace qv::desktop {
namespace {
namespace otlfpreview_test {

using namespace qv::fontengine;

constexpr const char* kDejaVuPackage = "fonts-dejavu-core";
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNaskhPackage = "fonts-noto-core";
constexpr const char* kNaskh = "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";

std::string ReadFile(const std::filesystem::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TShaped {
  int32_t Glyph, Advance, DX, DY;
  bool operator==(const TShaped&) const = default;
};
std::ostream& operator<<(std::ostream& aOut, const TShaped& aGlyph) {
  return aOut << aGlyph.Glyph << "+" << aGlyph.Advance << "@" << aGlyph.DX << "," << aGlyph.DY;
}

// hb-shape's JSON, in its (visual) order.
std::vector<TShaped> ShapeHb(const std::filesystem::path& aFont, const std::string& aText,
                             const std::string& aFeatures) {
  std::vector<std::string> args = {"hb-shape", "--no-glyph-names", "--output-format=json", aFont.string(), aText};
  if (!aFeatures.empty())
    args.push_back("--features=" + aFeatures);
  const std::string out = ::qv::testing::RunProgram(args);
  static const std::regex item(R"re(\{"g":(\d+),"cl":\d+,"dx":(-?\d+),"dy":(-?\d+),"ax":(-?\d+),"ay":-?\d+\})re");
  std::vector<TShaped> shaped;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator(); ++it)
    shaped.push_back({std::stoi((*it)[1]), std::stoi((*it)[4]), std::stoi((*it)[2]), std::stoi((*it)[3])});
  return shaped;
}

// A grey picture's ink: the box of pixels darker than the paper.
QRect InkBox(const QImage& aGrey) {
  int left = aGrey.width(), top = aGrey.height(), right = -1, bottom = -1;
  for (int y = 0; y < aGrey.height(); ++y) {
    const uchar* row = aGrey.constScanLine(y);
    for (int x = 0; x < aGrey.width(); ++x)
      if (row[x] < 160) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Mean grey difference of two pictures with their ink boxes laid on each
// other.
double MeanDifference(const QImage& aA, const QRect& aBoxA, const QImage& aB, const QRect& aBoxB) {
  const int width = std::max(aBoxA.width(), aBoxB.width()) + 2, height = std::max(aBoxA.height(), aBoxB.height()) + 2;
  const auto grey = [](const QImage& aImage, int aX, int aY) {
    return aImage.rect().contains(aX, aY) ? aImage.constScanLine(aY)[aX] : 255;
  };
  double sum = 0;
  for (int y = -1; y < height - 1; ++y)
    for (int x = -1; x < width - 1; ++x)
      sum += std::abs(grey(aA, aBoxA.left() + x, aBoxA.top() + y) - grey(aB, aBoxB.left() + x, aBoxB.top() + y));
  return sum / (width * height);
}

// The preview's run as shaped, segment after segment.
std::vector<TShaped> Ours(const TGlyphRun& aRun) {
  std::vector<TShaped> shaped;
  for (int32_t s = 0; s < aRun.Count(); ++s)
    for (int32_t n = 0; n < aRun.Items(s).Count(); ++n) {
      const TGlyphPositioning& e = aRun.Items(s).Items(n);
      shaped.push_back({e.Glyph().GlyphIndex(), e.AdvanceWidth() + e.XAdvance(), e.XPlacementVal() + e.XPlacementMrk(),
                        e.YPlacement()});
    }
  return shaped;
}

// One glyph of a static instance as fontTools' instancer makes it.
struct TInstanceGlyph {
  double Advance = 0;
  std::vector<std::vector<std::tuple<double, double, bool>>> Contours;
  std::vector<std::tuple<int32_t, double, double>> Components;
};
struct TNamedInstance {
  std::string Name;
  std::vector<double> User;
  std::map<int32_t, TInstanceGlyph> Glyphs;
};
struct TInstancerPoints {
  std::vector<std::string> Axes;
  std::vector<TNamedInstance> Instances;
};

// The glyphs at every named instance of the font (instance_points.py).
TInstancerPoints InstancerPoints(const std::filesystem::path& aFont, const std::set<int32_t>& aGlyphs) {
  std::string glyphs;
  for (const int32_t g : aGlyphs)
    glyphs += (glyphs.empty() ? "" : ",") + std::to_string(g);
  int code = -1;
  const std::string out = ::qv::testing::RunProgram(
      {"/usr/bin/python3", QV_FONTLIST_TESTS_DIR "/../../panels/tests/instance_points.py", aFont.string(), glyphs},
      &code);
  EXPECT_EQ(code, 0) << out;
  TInstancerPoints result;
  TInstanceGlyph* glyph = nullptr;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream items(line);
    for (std::string field; std::getline(items, field, '\t');)
      fields.push_back(field);
    if (fields.empty())
      continue;
    if (fields[0] == "axes") {
      result.Axes.assign(fields.begin() + 1, fields.end());
    } else if (fields[0] == "instance" && fields.size() >= 3) {
      TNamedInstance& instance = result.Instances.emplace_back();
      instance.Name = fields[2];
      for (std::size_t i = 3; i < fields.size(); ++i)
        instance.User.push_back(std::stod(fields[i]));
    } else if (fields[0] == "glyph" && fields.size() == 3 && !result.Instances.empty()) {
      glyph = &result.Instances.back().Glyphs[std::stoi(fields[1])];
      glyph->Advance = std::stod(fields[2]);
    } else if (fields[0] == "contour" && fields.size() == 2 && glyph != nullptr) {
      auto& contour = glyph->Contours.emplace_back();
      std::istringstream points(fields[1]);
      double x, y;
      int on;
      while (points >> x >> y >> on)
        contour.emplace_back(x, y, on != 0);
    } else if (fields[0] == "component" && fields.size() == 4 && glyph != nullptr) {
      glyph->Components.emplace_back(std::stoi(fields[1]), std::stod(fields[2]), std::stod(fields[3]));
    }
  }
  return result;
}

// Points, on-curve flags, components and advance of a layer the preview
// drew, within a unit of the instancer's (whose values are not rounded).
void ExpectInstancerPoints(TGlyphLayerNew& aLayer, const TInstanceGlyph& aTheirs, int32_t aGlyph) {
  SCOPED_TRACE("glyph " + std::to_string(aGlyph));
  constexpr double kTolerance = 1.0;
  EXPECT_NEAR(aLayer.Metrics().ValueAW(), aTheirs.Advance, kTolerance);
  TOutlineElements& elements = aLayer.Outline().Elements();
  TOutlineContours& contours = elements.OutlineContours();
  ASSERT_EQ(contours.Count(), static_cast<int32_t>(aTheirs.Contours.size()));
  for (int32_t c = 0; c < contours.Count(); ++c) {
    const auto& theirs = aTheirs.Contours[std::size_t(c)];
    ASSERT_EQ(contours[c]->Count(), static_cast<int32_t>(theirs.size())) << "contour " << c;
    for (int32_t p = 0; p < contours[c]->Count(); ++p) {
      const TTrueTypePoint& ours = *contours[c]->Items(p);
      const auto& [x, y, on] = theirs[std::size_t(p)];
      // The first point off tells enough.
      ASSERT_TRUE(std::abs(ours.Coordinate.X - x) <= kTolerance && std::abs(ours.Coordinate.Y - y) <= kTolerance &&
                  ours.OnCurve == on)
          << "contour " << c << " point " << p << ": " << ours.Coordinate.X << "," << ours.Coordinate.Y << " against "
          << x << "," << y;
    }
  }
  std::vector<std::tuple<int32_t, double, double>> components;
  for (TCompositeMember* m : elements.OutlineComponents())
    components.emplace_back(m->GetGlyph() ? m->GetGlyph()->GlyphIndex() : m->GlyphIndexOrg, m->offsetX, m->offsetY);
  ASSERT_EQ(components.size(), aTheirs.Components.size());
  for (std::size_t i = 0; i < components.size(); ++i) {
    EXPECT_EQ(std::get<0>(components[i]), std::get<0>(aTheirs.Components[i])) << "component " << i;
    EXPECT_NEAR(std::get<1>(components[i]), std::get<1>(aTheirs.Components[i]), kTolerance) << "component " << i;
    EXPECT_NEAR(std::get<2>(components[i]), std::get<2>(aTheirs.Components[i]), kTolerance) << "component " << i;
  }
}

class OpenTypePreviewTest : public ::testing::Test {
protected:
  void SetUp() override {
    TFontLoader::SetImportHook(nullptr);
    fFrame = std::make_unique<TSampleFrame>(fContext);
    fFrame->resize(1100, 300);
    fFrame->btnOpenTypeToggle->setChecked(true);
    fFrame->SetSampleFGColor(0x000000);
    fFrame->SetSampleBGColor(0xFFFFFF);
    fFrame->show();
  }
  void TearDown() override {
    fFrame.reset();
    TFontLoader::SetImportHook(nullptr);
  }

  // The font arrives as the selected font handler hands it over.
  void Select(const std::string& aBytes, const std::string& aName, TFontType aType = ftOpenTypeTT,
              const std::string& aSubFamily = "Regular") {
    TFontSummary summary(1, {});
    auto info = std::make_unique<TFontInformation>();
    info->fFontType = aType;
    info->fFullFontName = aName;
    info->fFamily = aName;
    info->fSubFamilyPref = aSubFamily;
    info->fWeight = 400;
    summary.SetFontInfo(std::move(info));
    summary.ResBlob1 = aBytes;
    fFrame->SelectedFontReady(&summary, 1, fsAvailable, QString::fromStdString(aName).toStdU16String());
  }
  bool Delivered() {
    return ::qv::desktop::testing::SpinUntil(
        [&] { return fFrame->LoadedFontStatus() != TSampleFrame::lfsFontLoading; });
  }
  // Paints the preview now (the run is shaped and laid out while painting).
  QImage Paint() { return fFrame->pbPreview->grab().toImage(); }
  void Preset(const char* aName) { fFrame->cbFeatures->setCurrentIndex(fFrame->cbFeatures->findText(aName)); }
  QListWidgetItem* Feature(const QString& aTag) {
    const auto found = fFrame->clbFeatures->findItems(aTag, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.front();
  }

  ::qv::desktop::testing::Units fUnits;
  TGuiSynchronizeHook fHook;
  TPainterCanvasRegistration fCanvas;
  TSampleFrameContext fContext;
  std::unique_ptr<TSampleFrame> fFrame;
};

TEST_F(OpenTypePreviewTest, ShapedRunsEqualHbShapeAndPensAdvanceByTheScaledAdvances) {
  QV_CORPUS_FILE(dejavu, kDejaVuPackage, kDejaVu);
  QV_CORPUS_FILE(naskh, kNaskhPackage, kNaskh);

  Select(ReadFile(dejavu), "DejaVu Sans");
  EXPECT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsFontLoading);
  Paint();
  EXPECT_EQ(fFrame->lblSampleInfo->text().toStdString(), "Loading font.");
  ASSERT_TRUE(Delivered());
  ASSERT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsFontLoaded);
  ASSERT_NE(fFrame->FontContainer(), nullptr);
  EXPECT_TRUE(fFrame->FontStream().empty());
  // A font that is not variable shows a one-pixel variations panel, its
  // default instance chosen.
  EXPECT_EQ(fFrame->pnlVariations->width(), 1);
  EXPECT_EQ(fFrame->cbNamedInstances->currentText().toStdString(),
            fFrame->FontContainer()->GetDefaultVarInstance().StyleName.DefaultName());
  EXPECT_GE(fFrame->cbNamedInstances->currentIndex(), 0);

  struct TCase {
    std::filesystem::path Font;
    std::string Text;
    bool KernOnly;
  };
  const TCase cases[] = {
      {dejavu, "office AVATAR", false},
      {dejavu, "office AVATAR", true},
      {naskh, "\xD8\xA8\xD9\x90\xD8\xB3\xD9\x92\xD9\x85\xD9\x90 \xD8\xA7\xD9\x84\xD9\x84\xD9\x8E\xD9\x91\xD9\x87\xD9\x90",
       false},
  };
  std::filesystem::path shown = dejavu;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Font.filename().string() + (c.KernOnly ? " kern only" : " default"));
    if (c.Font != shown) {
      Select(ReadFile(c.Font), c.Font.stem().string());
      ASSERT_TRUE(Delivered());
      ASSERT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsFontLoaded);
      shown = c.Font;
    }
    fFrame->edPreviewText->setEditText(QString::fromStdString(c.Text));
    Preset("Default");
    std::string features;
    if (c.KernOnly) {
      // Only 'kern' checked: the shaper item off too.
      for (int i = 0; i < fFrame->clbFeatures->count(); ++i) {
        QListWidgetItem* item = fFrame->clbFeatures->item(i);
        item->setCheckState(item->text() == "kern" ? Qt::Checked : Qt::Unchecked);
      }
      EXPECT_EQ(fFrame->cbFeatures->currentText().toStdString(), "Custom");
      EXPECT_EQ(fFrame->FeatureTags().SaveToString(), "kern");
      features = "-liga,-clig,-calt,-ccmp,-locl,-mark,-mkmk,-rlig";
    }
    Paint();
    const TGlyphRun* run = fFrame->LastRun();
    ASSERT_NE(run, nullptr);
    std::vector<TShaped> ours = Ours(*run);
    const std::vector<TShaped> hb = ShapeHb(c.Font, c.Text, features);
    ASSERT_FALSE(hb.empty());
    // Right-to-left text: hb-shape lists it in visual order.
    if (ours != hb && std::vector<TShaped>(ours.rbegin(), ours.rend()) == hb)
      std::reverse(ours.begin(), ours.end());
    EXPECT_EQ(ours, hb);

    if (c.Font == dejavu) {
      // Left to right on one line: each pen is the origin plus the scaled
      // advances before it.
      const double scale = fFrame->SampleTextSize() * 96.0 / (72.0 * fFrame->FontContainer()->UnitsPerEm());
      double x = TSampleFrame::PreviewMargins(fFrame->SampleTextSize(), 96).first;
      const TScriptSegment& segment = run->Items(0);
      for (int32_t n = 0; n < segment.Count(); ++n) {
        const TGlyphPositioning& e = segment.Items(n);
        EXPECT_NEAR(e.GetGlyphDrawPos().X, x + e.XPlacementMrk() * scale, 0.5) << n;
        x += (e.AdvanceWidth() + e.XAdvance()) * scale;
      }
    }
  }
}

// Inter starts at its subfamily's named instance; a location between the
// instances shapes as hb-shape does there and the instance box reads
// "<custom>". The default preset turns capital spacing on, which hb-shape
// leaves off unless asked.
TEST_F(OpenTypePreviewTest, InterAtItsBoldInstanceAndOffInstanceEqualsHbShape) {
  QV_CORPUS_FILE(inter, "fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
  Select(ReadFile(inter), "Inter Bold", ftOpenTypeTT, "Bold");
  ASSERT_TRUE(Delivered());
  ASSERT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsFontLoaded);
  TFontContainer& font = *fFrame->FontContainer();
  ASSERT_TRUE(font.IsVariable());
  EXPECT_EQ(fFrame->cbNamedInstances->currentText().toStdString(), "Bold");
  EXPECT_GT(fFrame->pnlVariations->width(), 1);
  const std::string text = "office AVATAR";
  fFrame->edPreviewText->setEditText(QString::fromStdString(text));
  Preset("Default");

  const auto hbAt = [&](const TVarCoordinates& aCoordinates) {
    std::string variations;
    for (int32_t i = 0; i < font.VariationAxes().Count(); ++i)
      variations += (i > 0 ? "," : "") + font.VariationAxes().Items(i).AxisTag + "=" +
                    std::to_string(aCoordinates.Items(i));
    std::vector<std::string> args = {"hb-shape", "--no-glyph-names", "--output-format=json",
                                     "--variations=" + variations, "--features=cpsp",
                                     inter.string(), text};
    const std::string out = ::qv::testing::RunProgram(args);
    static const std::regex item(R"re(\{"g":(\d+),"cl":\d+,"dx":(-?\d+),"dy":(-?\d+),"ax":(-?\d+),"ay":-?\d+\})re");
    std::vector<TShaped> shaped;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator(); ++it)
      shaped.push_back({std::stoi((*it)[1]), std::stoi((*it)[4]), std::stoi((*it)[2]), std::stoi((*it)[3])});
    return shaped;
  };
  const int bold = fFrame->cbNamedInstances->currentIndex();
  ASSERT_GE(bold, 0);
  const TVarCoordinates boldAt = font.VarInstances().Items(bold).Coordinates;
  Paint();
  ASSERT_NE(fFrame->LastRun(), nullptr);
  EXPECT_EQ(Ours(*fFrame->LastRun()), hbAt(boldAt));

  TVarCoordinates off = boldAt;
  const int32_t weight = font.VariationAxes().IndexByTag("wght");
  ASSERT_GE(weight, 0);
  off.Items(weight) = 550;
  ASSERT_LT(font.VarInstances().FindByCoordinates(off), 0);
  fFrame->VariationCoordinatesChanged(nullptr, off);
  EXPECT_EQ(fFrame->cbNamedInstances->currentIndex(), -1);
  EXPECT_EQ(fFrame->cbNamedInstances->placeholderText().toStdString(), "<custom>");
  Paint();
  const std::vector<TShaped> offHb = hbAt(off);
  EXPECT_EQ(Ours(*fFrame->LastRun()), offHb);
  EXPECT_NE(offHb, hbAt(boldAt));
}

// Each named instance of Inter and Karla (Karla maps its axis through avar),
// chosen in the instance box, sets the sliders to its fvar values, and every
// glyph the preview shapes there (outlines and a composite) has the points
// of the static instance fontTools' instancer makes. Each font starts at its
// subfamily's instance; a subfamily that names no instance starts at the
// font's current location with no instance chosen.
TEST_F(OpenTypePreviewTest, NamedInstancesSetTheSlidersAndTheInstancersPoints) {
  struct TCase {
    const char* Package;
    const char* File;
  };
  const TCase cases[] = {{"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf"},
                         {"fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf"}};
  for (const TCase& c : cases) {
    QV_CORPUS_FILE(file, c.Package, c.File);
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = ReadFile(file);

    Select(bytes, file.stem().string(), ftOpenTypeTT, "Oblique Nowhere");
    ASSERT_TRUE(Delivered());
    ASSERT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsFontLoaded);
    EXPECT_EQ(fFrame->cbNamedInstances->currentIndex(), -1) << fFrame->cbNamedInstances->currentText().toStdString();
    ASSERT_NE(fFrame->BaseLayerInstance().Layer(), nullptr);
    EXPECT_TRUE(fFrame->BaseLayerInstance().Layer()->Tuple().Equals(
        fFrame->FontContainer()->FontMasters().DefaultMaster()->Tuple()));

    Select(bytes, file.stem().string(), ftOpenTypeTT, "Regular");
    ASSERT_TRUE(Delivered());
    ASSERT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsFontLoaded);
    EXPECT_EQ(fFrame->cbNamedInstances->currentText().toStdString(), "Regular");
    TFontContainer& font = *fFrame->FontContainer();
    fFrame->edPreviewText->setEditText("agR\xC3\xA9\xC3\x85");
    Preset("Default");
    Paint();
    ASSERT_NE(fFrame->LastRun(), nullptr);
    std::set<int32_t> glyphs;
    for (const TShaped& g : Ours(*fFrame->LastRun()))
      glyphs.insert(g.Glyph);
    const TInstancerPoints reference = InstancerPoints(file, glyphs);
    ASSERT_EQ(static_cast<int32_t>(reference.Instances.size()), font.VarInstances().Count());
    // The font's axes in fvar order (the model may know more from STAT).
    std::vector<const TVariationAxis*> axes;
    for (const std::string& tag : reference.Axes) {
      const int32_t k = font.VariationAxes().IndexByTag(tag);
      ASSERT_GE(k, 0) << tag;
      ASSERT_TRUE(font.VariationAxes().Items(k).axisUsed) << tag;
      axes.push_back(&font.VariationAxes().Items(k));
    }

    int composites = 0, outlines = 0;
    for (std::size_t i = 0; i < reference.Instances.size(); ++i) {
      const TNamedInstance& instance = reference.Instances[i];
      SCOPED_TRACE(instance.Name);
      fFrame->cbNamedInstances->setCurrentIndex(static_cast<int>(i));
      EXPECT_EQ(fFrame->cbNamedInstances->currentText().toStdString(), instance.Name);
      const TVariationPanels& panels = fFrame->VariationBox()->VariationPanels();
      for (std::size_t k = 0; k < axes.size(); ++k) {
        const std::size_t row = static_cast<std::size_t>(axes[k]->LocationIndex());
        ASSERT_LT(row, panels.size());
        EXPECT_NEAR(panels[row]->Edit()->value(), instance.User[k], 1e-6) << reference.Axes[k];
        EXPECT_EQ(panels[row]->Trackbar()->value(), std::lround(panels[row]->Factor() * instance.User[k]));
      }
      Paint();
      const TGlyphRun* run = fFrame->LastRun();
      ASSERT_NE(run, nullptr);
      for (int32_t s = 0; s < run->Count(); ++s)
        for (int32_t n = 0; n < run->Items(s).Count(); ++n) {
          const TGlyphPositioning& e = run->Items(s).Items(n);
          const int32_t g = e.Glyph().GlyphIndex();
          const auto found = instance.Glyphs.find(g);
          ASSERT_NE(found, instance.Glyphs.end()) << g;
          composites += !found->second.Components.empty();
          outlines += !found->second.Contours.empty();
          ExpectInstancerPoints(e.Layer(), found->second, g);
        }
    }
    EXPECT_GT(composites, 0);
    EXPECT_GT(outlines, 0);
  }
}

// Sliders moved onto a master's coordinates use that master's own layer;
// onto a named instance's they choose it in the box; anywhere else the
// preview interpolates and the box reads "<custom>". Karla maps its axis
// through avar and knows an axis from STAT that has no slider.
TEST_F(OpenTypePreviewTest, SlidersOnAMasterUseItAndElsewhereTheBoxReadsCustom) {
  struct TCase {
    const char* Package;
    const char* File;
    std::vector<double> Off;  // a location off the masters and instances, in user units
  };
  const TCase cases[] = {{"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf", {550, -3}},
                         {"fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf", {550}}};
  for (const TCase& c : cases) {
    QV_CORPUS_FILE(file, c.Package, c.File);
    SCOPED_TRACE(file.filename().string());
    Select(ReadFile(file), file.stem().string(), ftOpenTypeTT, "Regular");
    ASSERT_TRUE(Delivered());
    ASSERT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsFontLoaded);
    TFontContainer& font = *fFrame->FontContainer();
    fFrame->edPreviewText->setEditText("AVATAR");
    const TVariationPanels& panels = fFrame->VariationBox()->VariationPanels();
    std::vector<const TVariationAxis*> axes;
    for (int32_t k = 0; k < font.VariationAxes().Count(); ++k)
      if (font.VariationAxes().Items(k).axisUsed)
        axes.push_back(&font.VariationAxes().Items(k));
    ASSERT_EQ(axes.size(), c.Off.size());
    // Moves every slider to a location in user units (axis order).
    const auto moveTo = [&](const std::vector<double>& aUser) {
      for (std::size_t k = 0; k < axes.size(); ++k)
        panels[std::size_t(axes[k]->LocationIndex())]->Edit()->setValue(aUser[k]);
    };
    const auto userOf = [&](const TVarCoordinates& aCoordinates) {
      std::vector<double> user;
      for (const TVariationAxis* axis : axes)
        user.push_back(axis->DesignSpaceToUser(aCoordinates.Items(axis->LocationIndex())));
      return user;
    };
    ASSERT_GT(font.FontMasters().Count(), 1);
    for (int32_t m = 0; m < font.FontMasters().Count(); ++m) {
      TFontMaster& master = font.FontMasters().Items(m);
      SCOPED_TRACE(master.Name());
      // From off the masters (a slider that does not move reports nothing).
      moveTo(c.Off);
      ASSERT_TRUE(fFrame->BaseLayerInstance().OwnsLayer());
      moveTo(userOf(master.Coordinates()));
      EXPECT_EQ(fFrame->BaseLayerInstance().Layer(), &master);
      EXPECT_FALSE(fFrame->BaseLayerInstance().OwnsLayer());
      Paint();
      ASSERT_NE(fFrame->LastRun(), nullptr);
      EXPECT_EQ(&fFrame->LastRun()->Items(0).LayerRef(), &master);
    }

    const TVarInstance* bold = font.VarInstances().FindBySubfamilyName("Bold");
    ASSERT_NE(bold, nullptr);
    moveTo(userOf(bold->Coordinates));
    EXPECT_EQ(fFrame->cbNamedInstances->currentText().toStdString(), "Bold");

    moveTo(c.Off);
    EXPECT_EQ(fFrame->cbNamedInstances->currentIndex(), -1);
    EXPECT_EQ(fFrame->cbNamedInstances->placeholderText().toStdString(), "<custom>");
    ASSERT_NE(fFrame->BaseLayerInstance().Layer(), nullptr);
    EXPECT_TRUE(fFrame->BaseLayerInstance().OwnsLayer());
    TVarCoordinates at;
    font.VariationAxes().SetCoordinates(at, fFrame->BaseLayerInstance().Layer()->Tuple(), false);
    const std::vector<double> user = userOf(at);
    for (std::size_t k = 0; k < axes.size(); ++k)
      EXPECT_NEAR(user[k], c.Off[k], 0.01) << std::string(axes[k]->AxisTag);
  }
}

// The preview draws what hb-view draws: the same ink box (within a pixel)
// and nearly the same pixels, at 36 points (48 pixels) black on white.
TEST_F(OpenTypePreviewTest, ThePreviewMatchesHbView) {
  QV_CORPUS_FILE(dejavu, kDejaVuPackage, kDejaVu);
  Select(ReadFile(dejavu), "DejaVu Sans");
  ASSERT_TRUE(Delivered());
  ASSERT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsFontLoaded);
  Preset("Default");
  fFrame->SetSampleTextSize(36);
  fFrame->edPreviewText->setEditText("AVATAR office");
  const QImage preview = Paint().convertToFormat(QImage::Format_Grayscale8);
  const std::filesystem::path png = ::qv::testing::ScratchDir("otlfpreview") / "hbview.png";
  ::qv::testing::RunProgram({"hb-view", "--font-size=48", "--margin=20", "--background=FFFFFF", "--foreground=000000",
                             "-O", "png", "-o", png.string(), dejavu.string(), "AVATAR office"});
  const QImage reference = QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_Grayscale8);
  ASSERT_FALSE(reference.isNull());
  const QRect ours = InkBox(preview), theirs = InkBox(reference);
  ASSERT_TRUE(ours.isValid());
  EXPECT_LE(std::abs(ours.width() - theirs.width()), 1) << ours.width() << " " << theirs.width();
  EXPECT_LE(std::abs(ours.height() - theirs.height()), 1) << ours.height() << " " << theirs.height();
  EXPECT_LT(MeanDifference(preview, ours, reference, theirs), 12.0);
}

// A line of the colour font AmiriQuranColored, whose letters' dots and
// whose marks are COLR glyphs: the preview draws what FreeType renders with
// its colour layers (palette 0, the text colour as the foreground some
// layers ask for) for each glyph of the run, at the preview's pixel size and
// the run's pen positions, laid over the white paper in the run's order, in
// black and in a dark blue. The ink boxes of the whole line and of its
// coloured pixels agree within a pixel, and the pixels nearly, channel by
// channel.
TEST_F(OpenTypePreviewTest, AmiriQuranColoredColourLayersMatchFreeTypesColourBitmaps) {
  QV_CORPUS_FILE(amiri, "fonts-hosny-amiri", "usr/share/fonts/opentype/fonts-hosny-amiri/AmiriQuranColored.ttf");
  Select(ReadFile(amiri), "Amiri Quran Colored");
  ASSERT_TRUE(Delivered());
  ASSERT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsFontLoaded);
  TFontContainer& font = *fFrame->FontContainer();
  ASSERT_GT(font.Palettes().Count(), 0);
  Preset("Default");
  fFrame->SetSampleTextSize(36);
  // "In the name of God, we seek help": vowel marks and shadda in colour,
  // dotted letters whose bodies are in the foreground and their dots in
  // colour.
  fFrame->edPreviewText->setEditText(QString::fromUtf8(
      "\xD8\xA8\xD9\x90\xD8\xB3\xD9\x92\xD9\x85\xD9\x90 \xD8\xA7\xD9\x84\xD9\x84\xD9\x8E\xD9\x91\xD9\x87\xD9\x90 "
      "\xD9\x86\xD9\x8E\xD8\xB3\xD9\x92\xD8\xAA\xD9\x8E\xD8\xB9\xD9\x90\xD9\x8A\xD9\x86\xD9\x8F"));
  // Windows colour values: red in the low byte.
  for (const uint32_t textColour : {0x000000u, 0xA03020u}) {
    SCOPED_TRACE("text colour " + std::to_string(textColour));
    fFrame->SetSampleFGColor(textColour);
    const int textRed = int(textColour & 0xFF), textGreen = int(textColour >> 8 & 0xFF),
              textBlue = int(textColour >> 16);
    char foreground[16];
    std::snprintf(foreground, sizeof foreground, "%02X%02X%02X", textRed, textGreen, textBlue);
    const QImage preview = Paint().convertToFormat(QImage::Format_RGB32);
    const TGlyphRun* run = fFrame->LastRun();
    ASSERT_NE(run, nullptr);
    constexpr int kPixels = 48;  // 36 points at 96 pixels an inch
    ASSERT_NEAR(run->Items(0).Count() > 0 ? run->Items(0).Items(0).Scale() * font.UnitsPerEm() : 0, kPixels, 1e-9);

    // The run's glyphs, each at its pen: whole pixels here, the fraction for
    // FreeType.
    std::vector<::qv::desktop::testing::TFreeTypePlacement> placed;
    std::vector<QPoint> pens;
    for (int32_t s = 0; s < run->Count(); ++s)
      for (int32_t n = 0; n < run->Items(s).Count(); ++n) {
        const TGlyphPositioning& e = run->Items(s).Items(n);
        if (e.IsNewLine())
          continue;
        const TCoordinatePoint pen = e.GetGlyphDrawPos();
        const double x = std::floor(pen.X), y = std::floor(pen.Y);
        pens.emplace_back(int(x), int(y));
        placed.push_back(
            {e.Glyph().GlyphIndex(), int(std::lround((pen.X - x) * 64)), int(std::lround((pen.Y - y) * 64))});
      }
    const std::vector<::qv::desktop::testing::TFreeTypeGlyph> theirs =
        ::qv::desktop::testing::FreeTypeGlyphs(amiri, kPixels, "color", placed, foreground);
    ASSERT_EQ(theirs.size(), placed.size());
    QImage oracle(preview.size(), QImage::Format_RGB32);
    oracle.fill(Qt::white);
    int coloured = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      const auto& g = theirs[i];
      ASSERT_EQ(g.Glyph, placed[i].Glyph);
      coloured += g.Bpp == 4;
      for (int y = 0; y < g.Rows; ++y)
        for (int x = 0; x < g.Width; ++x) {
          const QPoint at = pens[i] + QPoint(g.Left + x, y - g.Top);
          if (!oracle.rect().contains(at))
            continue;
          const uint8_t* p =
              g.Pixels.data() + (std::size_t(y) * std::size_t(g.Width) + std::size_t(x)) * std::size_t(g.Bpp);
          // Premultiplied colour (or the text colour at the coverage) over
          // what lies there.
          const int alpha = p[g.Bpp - 1];
          const auto cover = [&](int aChannel) { return (aChannel * alpha + 127) / 255; };
          const int b = g.Bpp == 4 ? p[0] : cover(textBlue), gr = g.Bpp == 4 ? p[1] : cover(textGreen),
                    r = g.Bpp == 4 ? p[2] : cover(textRed);
          const QRgb under = oracle.pixel(at);
          const auto over = [&](int aSource, int aUnder) { return aSource + (aUnder * (255 - alpha) + 127) / 255; };
          oracle.setPixel(at, qRgb(over(r, qRed(under)), over(gr, qGreen(under)), over(b, qBlue(under))));
        }
    }
    EXPECT_GE(coloured, 8);

    // Ink: any channel below the paper's by more than a quarter; colour: the
    // channels apart by more than a quarter.
    const auto box = [](const QImage& aImage, bool aColoured) {
      QRect found;
      for (int y = 0; y < aImage.height(); ++y)
        for (int x = 0; x < aImage.width(); ++x) {
          const QRgb p = aImage.pixel(x, y);
          const int low = std::min({qRed(p), qGreen(p), qBlue(p)}), high = std::max({qRed(p), qGreen(p), qBlue(p)});
          if (aColoured ? high - low > 64 : low < 192)
            found |= QRect(x, y, 1, 1);
        }
      return found;
    };
    const auto near = [](const QRect& aA, const QRect& aB) {
      return std::abs(aA.left() - aB.left()) <= 1 && std::abs(aA.top() - aB.top()) <= 1 &&
             std::abs(aA.right() - aB.right()) <= 1 && std::abs(aA.bottom() - aB.bottom()) <= 1;
    };
    const QRect ours = box(preview, false), reference = box(oracle, false);
    const QRect oursColoured = box(preview, true), referenceColoured = box(oracle, true);
    ASSERT_TRUE(reference.isValid());
    ASSERT_TRUE(referenceColoured.isValid());
    EXPECT_TRUE(near(ours, reference)) << "ink (" << ours.left() << "," << ours.top() << ")-(" << ours.right() << ","
                                       << ours.bottom() << ") against (" << reference.left() << "," << reference.top()
                                       << ")-(" << reference.right() << "," << reference.bottom() << ")";
    EXPECT_TRUE(near(oursColoured, referenceColoured))
        << "colour (" << oursColoured.left() << "," << oursColoured.top() << ")-(" << oursColoured.right() << ","
        << oursColoured.bottom() << ") against (" << referenceColoured.left() << "," << referenceColoured.top() << ")-("
        << referenceColoured.right() << "," << referenceColoured.bottom() << ")";
    // Mean difference of the three channels (of 255) over the pixels either
    // side inks at all.
    const QRect both = ours | reference;
    double sum = 0;
    int inked = 0;
    for (int y = both.top(); y <= both.bottom(); ++y)
      for (int x = both.left(); x <= both.right(); ++x) {
        const QRgb a = preview.pixel(x, y), b = oracle.pixel(x, y);
        if ((a & 0xFFFFFF) == 0xFFFFFF && (b & 0xFFFFFF) == 0xFFFFFF)
          continue;
        ++inked;
        sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
      }
    ASSERT_GT(inked, 0);
    const double mean = sum / (3.0 * inked);
    constexpr double kMeanBound = 6.0;
    EXPECT_LT(mean, kMeanBound);
    std::cout << "AmiriQuranColored in " << foreground << ": " << placed.size() << " glyphs, " << coloured
              << " in colour, mean difference " << mean << "\n";
  }
}

TEST_F(OpenTypePreviewTest, LoaderResultsFailuresSafeModeAndCollections) {
  QV_CORPUS_FILE(dejavu, kDejaVuPackage, kDejaVu);
  QV_CORPUS_FILE(naskh, kNaskhPackage, kNaskh);
  const std::string dejavuBytes = ReadFile(dejavu);

  // DejaVu's import is held back until Noto Naskh Arabic has been chosen
  // and shown; the earlier result is dropped when it comes.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false, firstEntered = false, firstDone = false;
  TFontLoader::SetImportHook([&](TFontLoader& aLoader, bool aDone) {
    if (aLoader.Bytes() != dejavuBytes)
      return;
    std::unique_lock lock(mutex);
    if (aDone) {
      firstDone = true;
      return;
    }
    firstEntered = true;
    released.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
  });
  Select(dejavuBytes, "DejaVu Sans");
  ASSERT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsFontLoading);
  ASSERT_TRUE(::qv::desktop::testing::SpinUntil([&] {
    std::lock_guard lock(mutex);
    return firstEntered;
  }));
  Select(ReadFile(naskh), "Noto Naskh Arabic");
  ASSERT_TRUE(Delivered());
  ASSERT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsFontLoaded);
  fontengine::TFontContainer* shown = fFrame->FontContainer();
  const std::string naskhName = shown->DisplayName();
  EXPECT_NE(naskhName.find("Naskh"), std::string::npos) << naskhName;
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  ASSERT_TRUE(::qv::desktop::testing::SpinUntil([&] {
    std::lock_guard lock(mutex);
    return firstDone;
  }));
  QApplication::processEvents();
  EXPECT_EQ(fFrame->FontContainer(), shown);
  EXPECT_EQ(fFrame->FontContainer()->DisplayName(), naskhName);
  TFontLoader::SetImportHook(nullptr);
  // A result that still reaches the panel from a loader that is not the
  // current one is dropped.
  {
    TFontLoader stray;
    stray.InitStream(dejavuBytes);
    bool loaded = false;
    stray.OnLoaded = [&](TFontLoader& aLoader) {
      loaded = true;
      fFrame->OnFontLoaded(aLoader);
    };
    stray.Start();
    ASSERT_TRUE(::qv::desktop::testing::SpinUntil([&] { return loaded; }));
    EXPECT_NE(stray.FontContainer(), nullptr);
    EXPECT_TRUE(stray.OwnsFont());
    EXPECT_EQ(fFrame->FontContainer(), shown);
  }

  // Cut bytes: no model, the failure text, no message box.
  Select(dejavuBytes.substr(0, dejavuBytes.size() / 3), "DejaVu Sans");
  ASSERT_TRUE(Delivered());
  EXPECT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsFontInvalid);
  EXPECT_EQ(fFrame->FontContainer(), nullptr);
  Paint();
  EXPECT_EQ(fFrame->lblSampleInfo->text().toStdString(), "Failed to load the font.");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(fFrame->clbFeatures->count(), 0);

  // A collection member has no bytes: the toggle is disabled (kept down)
  // and the memo shows the font.
  Select("", "Noto Sans CJK JP", ftOpenTypeCollectionTT);
  EXPECT_FALSE(fFrame->btnOpenTypeToggle->isEnabled());
  EXPECT_TRUE(fFrame->btnOpenTypeToggle->isChecked());
  EXPECT_EQ(fFrame->CardPanel1->currentWidget(), fFrame->CardMemo);
  EXPECT_FALSE(fFrame->mmoSample->isHidden());
  EXPECT_EQ(fFrame->FontLoader(), nullptr);

  // Safe mode: nothing is loaded.
  fFrame.reset();
  fContext.SafeMode = [] { return true; };
  SetUp();
  Select(dejavuBytes, "DejaVu Sans");
  EXPECT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsSafeMode);
  EXPECT_EQ(fFrame->FontLoader(), nullptr);
  Paint();
  EXPECT_EQ(fFrame->lblSampleInfo->text().toStdString(), "Glyphwarden is in safe mode and will not load fonts.");
}

TEST_F(OpenTypePreviewTest, PresetsCheckListMarginsTextLimitAndScrollRange) {
  QV_CORPUS_FILE(dejavu, kDejaVuPackage, kDejaVu);
  Select(ReadFile(dejavu), "DejaVu Sans");
  ASSERT_TRUE(Delivered());
  ASSERT_EQ(fFrame->LoadedFontStatus(), TSampleFrame::lfsFontLoaded);

  // "Auto" as script leaves only "Auto" as language.
  EXPECT_EQ(fFrame->cbOTLFScripts->itemText(0).toStdString(), "Auto");
  EXPECT_GT(fFrame->cbOTLFScripts->count(), 1);
  fFrame->cbOTLFScripts->setCurrentIndex(1);
  EXPECT_GE(fFrame->cbOTLFLanguages->count(), 1);
  EXPECT_NE(fFrame->cbOTLFLanguages->itemText(0).toStdString(), "Auto");
  fFrame->cbOTLFScripts->setCurrentIndex(0);
  ASSERT_EQ(fFrame->cbOTLFLanguages->count(), 1);
  EXPECT_EQ(fFrame->cbOTLFLanguages->currentText().toStdString(), "Auto");

  // Each tag is listed once; "All Known" enables all 250.
  Preset("All Known");
  EXPECT_EQ(fFrame->FeatureTags().Count(), 250);
  QStringList texts;
  for (int i = 0; i < fFrame->clbFeatures->count(); ++i)
    texts << fFrame->clbFeatures->item(i)->text();
  EXPECT_EQ(texts.size(), QSet<QString>(texts.begin(), texts.end()).size());
  ASSERT_NE(Feature("kern"), nullptr);
  EXPECT_EQ(Feature("kern")->checkState(), Qt::Checked);
  // Unchecking every item: no tags, designer mode off, "Custom".
  for (int i = 0; i < fFrame->clbFeatures->count(); ++i)
    fFrame->clbFeatures->item(i)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(fFrame->FeatureTags().Count(), 0);
  EXPECT_FALSE(fFrame->OpenTypeDesignerLayoutMode());
  EXPECT_EQ(fFrame->cbFeatures->currentText().toStdString(), "Custom");
  Preset("Kerning");
  EXPECT_EQ(fFrame->FeatureTags().SaveToString(), "kern,palt");

  // Margins at 96 PPI.
  const std::tuple<int, int, int> margins[] = {{12, 4, 3}, {18, 6, 5}, {30, 6, 5}, {42, 8, 7}};
  for (const auto& [size, h, v] : margins)
    EXPECT_EQ(TSampleFrame::PreviewMargins(size, 96), std::make_pair(h, v)) << size;

  // 6000 characters are shaped as 5000.
  fFrame->edPreviewText->setEditText(QString(6000, QLatin1Char('x')));
  Paint();
  ASSERT_NE(fFrame->LastRun(), nullptr);
  int32_t glyphs = 0;
  for (int32_t s = 0; s < fFrame->LastRun()->Count(); ++s)
    glyphs += fFrame->LastRun()->Items(s).Count();
  EXPECT_EQ(glyphs, TSampleFrame::kMaxPreviewChars);

  // Lines that fit disable the scroll bar; one line more gives one line
  // height of range beyond the page.
  fFrame->SetSampleTextSize(12);
  TFontContainer& font = *fFrame->FontContainer();
  const std::unique_ptr<TMetricsInstance> metrics = font.FontMasters().MetricsNeeded(*font.FontMasters().DefaultMaster());
  const int h = static_cast<int>(std::lround(font.GetSafeLineHeight(metrics->Metrics()) * 12 * 96.0 /
                                             (72.0 * font.UnitsPerEm())));
  const int v = TSampleFrame::PreviewMargins(12, 96).second;
  const int visible = (fFrame->pbPreview->height() - 2 * v) / h;
  ASSERT_GT(visible, 1);
  const auto lines = [](int aCount) {
    QString text = "AVATAR";
    for (int i = 1; i < aCount; ++i)
      text += "\r\nAVATAR";
    return text;
  };
  fFrame->edPreviewText->setEditText(lines(visible));
  Paint();
  EXPECT_EQ(fFrame->LastRun()->LineCount(), visible);
  EXPECT_FALSE(fFrame->sbPreview->isEnabled());
  fFrame->edPreviewText->setEditText(lines(visible + 1));
  Paint();
  EXPECT_EQ(fFrame->LastRun()->LineCount(), visible + 1);
  EXPECT_TRUE(fFrame->sbPreview->isEnabled());
  EXPECT_EQ(fFrame->sbPreview->Max() + 1 - fFrame->sbPreview->PageSize(), h);
  EXPECT_EQ(fFrame->sbPreview->PageSize(), fFrame->pnlImage->height());
  EXPECT_EQ(fFrame->sbPreview->SmallChange(), h);
}

// The loader alone, without a window (the thread sanitizer's case): the
// model comes back on the GUI thread owned by the loader until taken, cut
// bytes come back as none, and loaders handed to the deferred-free collector
// in the middle of their import are freed there without delivering.
TEST(FontLoader, DeliversOnTheGuiThreadAndCollectedLoadersEndThere) {
  QV_CORPUS_FILE(dejavu, kDejaVuPackage, kDejaVu);
  ::qv::desktop::testing::Units units;
  TGuiSynchronizeHook hook;
  const std::string bytes = ReadFile(dejavu);
  const std::thread::id gui = std::this_thread::get_id();
  for (const bool cut : {false, true}) {
    TFontLoader loader;
    loader.InitStream(cut ? bytes.substr(0, bytes.size() / 2) : bytes);
    EXPECT_EQ(loader.Bytes().size(), cut ? bytes.size() / 2 : bytes.size());
    bool loaded = false;
    loader.OnLoaded = [&](TFontLoader& aLoader) {
      EXPECT_EQ(std::this_thread::get_id(), gui);
      EXPECT_EQ(&aLoader, &loader);
      loaded = true;
    };
    loader.Start();
    ASSERT_TRUE(::qv::desktop::testing::SpinUntil([&] { return loaded; }));
    EXPECT_EQ(loader.FontContainer() != nullptr, !cut);
    if (!cut) {
      EXPECT_TRUE(loader.OwnsFont());
      const std::unique_ptr<TFontContainer> font = loader.TakeFontContainer();
      EXPECT_FALSE(loader.OwnsFont());
      EXPECT_GT(font->UnitsPerEm(), 0);
    }
  }
  // A loader stopped before its body began imports nothing; every import
  // that began has ended once the collector is idle.
  std::atomic<int> began{0}, ended{0};
  TFontLoader::SetImportHook([&](TFontLoader&, bool aDone) { ++(aDone ? ended : began); });
  for (int i = 0; i < 4; ++i) {
    auto loader = std::make_unique<TFontLoader>();
    loader->InitStream(bytes);
    loader->OnLoaded = [](TFontLoader&) { ADD_FAILURE() << "a collected loader delivered"; };
    loader->Start();
    loader->OnLoaded = nullptr;
    TGarbageCollector::Collect(std::move(loader));
  }
  EXPECT_TRUE(::qv::desktop::testing::SpinUntil([] { return !TGarbageCollector::Instance().IsBusy(); }));
  TFontLoader::SetImportHook(nullptr);
  EXPECT_EQ(began.load(), ended.load());
}

} // namespace otlfpreview_test
} // namespace
} // namespace qv::desktop
