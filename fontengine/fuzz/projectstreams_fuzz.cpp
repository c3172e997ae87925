// The project and undo stream readers and the glyph variation reader over
// truncated, mutated and random input: container blocks of a small font and
// of DejaVu Sans, glyph records and glyph data records, and glyph variation
// data written by the writer from random deltas. Every failure must be one
// of the readers' own exceptions, never a crash or a read out of range.
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetobject.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/tuplevariations.h"
#include "fontengine/model/univarsequences.h"
#include "fontengine/tests/exact_stream.h"
#include "fontengine/tests/layer_builders.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>

namespace {
namespace projectstreams_fuzz {

using namespace qv;
using namespace qv::fontengine;

using qv::fontengine::testing::ExactStream;
using Clock = std::chrono::steady_clock;

// Returns normally whether the read succeeded or was refused with one of the four types below, so
// a caller cannot tell which happened. An exception of an unrelated type passes through and fails
// the test.
void Survives(const std::function<void()>& aRead) {
  try {
    aRead();
  } catch (const EStreamError&) {
  } catch (const FontException&) {
  } catch (const EFeatureSetException&) {
  } catch (const EArgumentOutOfRangeException&) {
  }
}

// Copies by the stream's size, not its position, so it can be called straight after writing,
// without a rewind. The string stays valid once the stream is gone.
std::string Bytes(TMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

// Two glyphs with layers at two masters, characters, a sequence, a palette,
// COLR layers and anchors.
std::unique_ptr<TFontContainer> SmallFont() {
  // One axis, so the tuples in this font have a single coordinate; the second master sits at 1,
  // the end of the axis.
  auto font = layertest::MakeFont(1);
  TFontMaster& bold = font->FontMasters().AddMaster(layertest::Tuple({1}));
  for (const char* name : {"a", "b"}) {
    TGlyphContainer& g = font->AddGlyph(name);
    layertest::AddSquareLayer(g, *font->FontMasters().DefaultMaster(), 100, 500);
    layertest::AddSquareLayer(g, bold, 150, 600);
    g.Expressions[0] = "a";
  }
  font->Palettes().Add().Add(0xFF0000FF);
  // Glyph "b" refers to glyph "a", which gives the saved blocks a reference from one glyph to
  // another that a mutation can turn into a wrong index.
  font->Glyphs(1).ColorGlyphs().Add(font->Glyphs(0), 0);
  TGlyphAnchors& anchors = font->FeatureSet().GlyphAnchors();
  TAnchorClass& top = font->FeatureSet().AnchorClasses().CreateClass("top");
  // The four anchors differ in glyph, master (null or bold), the two last arguments and the
  // coordinate set, so that the saved data holds more than one form of the record.
  anchors.ForceAnchor(font->Glyphs(0), top, nullptr, 0, false).SetXCoord(250);
  anchors.ForceAnchor(font->Glyphs(0), top, &bold, 1, false).SetYCoord(700);
  anchors.ForceAnchor(font->Glyphs(1), top, nullptr, 0, true).SetXCoord(50);
  anchors.ForceExit(font->Glyphs(1), &bold).SetXCoord(600);
  font->BeginUpdate();
  font->AddCharacter(0x61, 0);
  font->AddCharacter(0x62, 1);
  // 0xFE00 is the first Unicode variation selector: "a" followed by it maps to glyph "b", whereas
  // plain 0x61 maps to glyph 0.
  font->UniVarSequences().AddSequence(0x61, 0xFE00, font->Glyphs(1));
  font->EndUpdate();
  return font;
}

// Takes the input by value, so the caller's sample stays intact for later rounds. One to six bytes
// are overwritten, about half of them with 0 to 3, since small counts and types get a reader
// further than random ones. Empty input comes back empty.
std::string Mutate(std::mt19937& rng, std::string aInput) {
  for (int flips = 1 + int(rng() % 6); flips > 0 && !aInput.empty(); --flips) {
    const size_t at = rng() % aInput.size();
    aInput[at] = rng() % 2 ? char(rng()) : char(rng() % 4);
  }
  // Runs after the overwrites, as those need a length above zero for the remainder. The + 1 lets
  // the new length reach the full size; zero is possible too.
  if (rng() % 3 == 0)
    aInput.resize(rng() % (aInput.size() + 1));
  return aInput;
}

// The readers of one input, each into a fresh target.
void ReadAll(const std::string& aInput) {
  Survives([&] {
    ExactStream s(aInput);
    TFontContainer font;
    font.LoadFromProjectStreamEx(s);
    // Reached when the load returned without an error: a font accepted from damaged bytes has to
    // save again, or fail with one of the accepted errors.
    TMemoryStream out;
    font.SaveToProjectStreamEx(out);
  });
  Survives([&] {
    ExactStream s(aInput);
    auto font = SmallFont();
    font->Glyphs(0).LoadGlyphFromStreamRC14(s, 10);
  });
  Survives([&] {
    ExactStream s(aInput);
    auto font = SmallFont();
    font->BeginUpdate();
    // The inner Survives stops a read error here, so that EndUpdate still runs and closes the
    // BeginUpdate on a half-read font. Errors from EndUpdate itself go to the outer one.
    Survives([&] {
      font->Glyphs(0).LoadGlyphDataFromStream(
          s, TGlyphPropertyFlags{gpfName, gpNoteTagExport, gpType, gpAllLayers, gpExpressions, gpOutlineColor},
          cpfOverrule);
    });
    font->EndUpdate();
  });
  Survives([&] {
    ExactStream s(aInput);
    auto font = SmallFont();
    font->BeginUpdate();
    Survives([&] {
      // The four undo readers share one stream: each starts where the one before stopped, and an
      // error in one skips the rest.
      font->LoadChararactersUndo(s);
      font->LoadUVSUndo(s);
      font->LoadFromUndoStreamAxis(s);
      font->LoadFromUndoStreamMasters(s);
    });
    font->EndUpdate();
  });
  Survives([&] {
    ExactStream s(aInput);
    auto font = SmallFont();
    font->Glyphs(0).LoadInstanceFromUniversalStream(s, *font->FontMasters().DefaultMaster(), false, 0.5,
                                                    TGlyphPropertyFlags{gpOutline, gpMetrics, gpAnchors}, {mpAW});
  });
  Survives([&] {
    ExactStream s(aInput);
    auto font = SmallFont();
    font->LoadGlyphPropsFromStreamRC13(s, 2);
    font->LoadGlyphOutlinesFromStreamRC13(s, false);
  });
}

TEST(ProjectStreamsFuzz, TruncatedAndMutatedBlocksOfASmallFont) {
  auto font = SmallFont();
  TMemoryStream block, glyph, data, instance;
  font->SaveToProjectStreamEx(block);
  font->Glyphs(1).SaveGlyphToStreamRC14(glyph);
  font->Glyphs(1).SaveGlyphDataToStream(data);
  font->Glyphs(0).SaveInstanceToUniversalStream(instance, font->FontMasters().Items(1));
  const std::vector<std::string> samples = {Bytes(block), Bytes(glyph), Bytes(data), Bytes(instance)};
  // Each sample goes through all the readers of ReadAll, not just its own. The step grows with the
  // length: each n up to 64 is tried, then 66, and near 640 the step is 11. Long blocks thus stay
  // affordable while their headers are cut at each byte. The full length is left to the mutation
  // rounds.
  for (const std::string& sample : samples)
    for (size_t n = 0; n < sample.size(); n += 1 + n / 64)
      ReadAll(sample.substr(0, n));
  std::mt19937 rng(20261217);
  // The time limit bounds slow sanitizer runs. The seed is fixed, so a slower machine runs a
  // shorter part of the same sequence, and reaching the limit is no failure.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (int round = 0; round < 4000 && Clock::now() < deadline; ++round)
    ReadAll(Mutate(rng, samples[size_t(round) % samples.size()]));
}

TEST(ProjectStreamsFuzz, MutatedBlockOfARealFont) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  // Declared outside the block because the importer works on it and must be gone first; the font
  // is still needed for saving afterwards.
  TFontContainer imported;
  {
    TOpenTypeImporter importer(imported);
    importer.IsReadOnly = true;
    TMemoryStream font;
    font.LoadFromFile(file);
    font.SetPosition(0);
    importer.ImportFromStream(font, TImportContext::Normal);
  }
  TMemoryStream block;
  imported.SaveToProjectStreamEx(block);
  const std::string sample = Bytes(block);
  std::mt19937 rng(20261219);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (int round = 0; round < 200 && Clock::now() < deadline; ++round) {
    // Even rounds change bytes anywhere; odd rounds stay within the first 4096, or the whole input
    // if it is shorter. The length is kept, so lengths and offsets are tested against data that is
    // really there.
    std::string input = sample;
    // Mostly the header and the first blocks, where the counts are.
    for (int flips = 1 + int(rng() % 4); flips > 0; --flips)
      input[rng() % std::min<size_t>(input.size(), round % 2 ? 4096 : input.size())] = char(rng());
    Survives([&] {
      ExactStream s(input);
      TFontContainer font;
      font.LoadFromProjectStreamEx(s);
    });
  }
}

// Random deltas written by the writer read back as written; mutated data
// ends in the reader's own errors.
TEST(ProjectStreamsFuzz, GlyphVariationDataWrittenFromRandomDeltas) {
  std::mt19937 rng(20261220);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (int round = 0; round < 400 && Clock::now() < deadline; ++round) {
    auto font = layertest::MakeFont(1);
    TGlyphContainer& glyph = font->AddGlyph("a");
    TGlyphLayerMaster& layer = glyph.Layers().AddMaster(*font->FontMasters().DefaultMaster());
    std::vector<TCoordinatePoint> points;
    // 3 to 42 points; three is the least that makes a polygon with an area.
    const int count = 3 + int(rng() % 40);
    for (int i = 0; i < count; ++i)
      points.push_back({double(rng() % 1000), double(rng() % 1000)});
    layertest::AddPolygon(layer.Outline(), points);
    TTupleVariationHeaders headers(&glyph.Layers());
    std::vector<std::vector<TCoordinatePoint>> written;
    // The bound is drawn again before each pass. The first pass runs whatever is drawn, as the
    // bound is at least 1, and a fifth cannot, as it is at most 4. Drawing it once would change
    // the random sequence for all later rounds.
    for (int t = 0; t < 1 + int(rng() % 4); ++t) {
      // The region runs from zero to the peak: a peak of 1 gives start 0, peak 1, end 1, and a
      // peak of -1 gives -1, -1, 0.
      const double peak = rng() % 2 ? 1 : -1;
      auto header = std::make_unique<TTupleVariationHeader>(&glyph.Layers(), layertest::Tuple({std::min(peak, 0.0)}),
                                                            layertest::Tuple({peak}),
                                                            layertest::Tuple({std::max(peak, 0.0)}),
                                                            &font->VariationAxes());
      // Glyph variation data covers four phantom points after the outline's own, hence count + 4
      // here and in the comparison below.
      header->Deltas().Init(count + 4);
      // Deltas run from -5 to 4, which fit in a signed byte, or from -400 to 399, which can need a
      // 16-bit word; both packed forms get written.
      const int range = rng() % 2 ? 5 : 400;
      // About one point in three gets no ProcessDelta call, so tuples mix points with and without
      // a delta.
      for (int i = 0; i < count + 4; ++i)
        if (rng() % 3)
          header->Deltas().Items(i).ProcessDelta(int(rng() % (2 * range)) - range, int(rng() % (2 * range)) - range);
      headers.Add(std::move(header));
    }
    // The writer and both readers below get the same list, because a tuple in the data may name
    // its peak by an index into the shared ones.
    TVarTuples shared;
    TMemoryStream out;
    headers.SaveToStream(out, shared);
    const std::string bytes = Bytes(out);
    if (!bytes.empty()) {
      TTupleVariationHeaders back(&glyph.Layers());
      ExactStream s(bytes);
      // Outside Survives on purpose: this data is valid, so an exception here fails the test.
      back.LoadFromStream(s, shared);
      ASSERT_EQ(back.Count(), headers.Count());
      for (int32_t h = 0; h < back.Count(); ++h)
        for (int32_t i = 0; i < count + 4; ++i) {
          // Tuples are compared by position, so their order must survive as well. Each coordinate
          // may differ by up to one unit; the round printed on failure identifies the case under
          // the fixed seed.
          ASSERT_NEAR(back.Items(h).Deltas()[i].delta.X, headers.Items(h).Deltas()[i].delta.X, 1.0) << round;
          ASSERT_NEAR(back.Items(h).Deltas()[i].delta.Y, headers.Items(h).Deltas()[i].delta.Y, 1.0) << round;
        }
    }
    for (int m = 0; m < 8 && !bytes.empty(); ++m)
      Survives([&] {
        ExactStream s(Mutate(rng, bytes));
        TTupleVariationHeaders mutated(&glyph.Layers());
        mutated.LoadFromStream(s, shared);
      });
  }
}

} // namespace projectstreams_fuzz
} // namespace
