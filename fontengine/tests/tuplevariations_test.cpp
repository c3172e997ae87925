// The glyph variation writer: the packed point-number and delta encodings,
// the point-number candidates of one tuple (moved contours, phantom points,
// inference), shared point numbers, the glyph's faults, and Inter's gvar
// data rewritten glyph by glyph into a table that fontTools decompiles and
// instances like the original.
#include "fontengine/base/streams.h"
#include "fontengine/model/tuplevariations.h"
#include "fontengine/tests/layer_builders.h"
#include "fontengine/tests/variation_helpers.h"
#include "fontengine/tools/engine-probe/tablewalker.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace tuplevariations_test {

using layertest::AddPolygon;
using layertest::AddSquareLayer;
using layertest::MakeFont;
using layertest::Tuple;

std::vector<uint8_t> Bytes(TMemoryStream& s) {
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.Size());
}

std::vector<int32_t> Values(const TIntegerList& aList) { return aList.Values(); }

TEST(TupleVariationWriter, PackedEncodingsWriteTheirBytesAndReadBack) {
  struct TPoints {
    std::vector<int32_t> Points;
    std::vector<uint8_t> Prefix;  // the bytes the encoding starts with
    size_t Size;
  };
  std::vector<int32_t> many;
  for (int32_t i = 0; i < 130; ++i)
    many.push_back(2 * i);
  const TPoints points[] = {
      {{0, 1, 200}, {0x03, 0x01, 0x00, 0x01, 0x80, 0x00, 0xC7}, 7},
      {many, {0x80, 0x82, 0x7F}, 2 + 1 + 128 + 1 + 2},  // a run holds at most 128 numbers
      {{}, {0x00}, 1},
  };
  for (const TPoints& c : points) {
    TPackedPointNumbers list;
    for (int32_t p : c.Points)
      list.Add(p);
    TMemoryStream s;
    list.SaveToFontStream(s);
    const auto bytes = Bytes(s);
    ASSERT_EQ(bytes.size(), c.Size);
    EXPECT_EQ(list.CalcDataSize(), int32_t(c.Size));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(c.Prefix.size())), c.Prefix);
    if (c.Points.empty())
      continue;
    TEntryReader reader(bytes);
    TPackedPointNumbers back;
    back.LoadFromFontStream(reader);
    EXPECT_EQ(Values(back), c.Points);
  }
  TPackedPointNumbers all;
  all.Add(3);
  all.SetUseAll(true);
  TMemoryStream allBytes;
  all.SaveToFontStream(allBytes);
  EXPECT_EQ(Bytes(allBytes), std::vector<uint8_t>{0});

  struct TDeltas {
    std::vector<int32_t> Values;
    std::vector<uint8_t> Bytes;
  };
  std::vector<int32_t> seventy(70, 1);
  std::vector<uint8_t> seventyBytes = {0x3F};
  seventyBytes.insert(seventyBytes.end(), 64, 1);
  seventyBytes.push_back(0x05);
  seventyBytes.insert(seventyBytes.end(), 6, 1);
  const TDeltas deltas[] = {
      {{0, 0, 5, 0, 7}, {0x81, 0x02, 0x05, 0x00, 0x07}},
      // A single byte value between two word runs joins them.
      {{300, 5, -300}, {0x42, 0x01, 0x2C, 0x00, 0x05, 0xFE, 0xD4}},
      // Two zeros between byte runs stay a zero run.
      {{1, 0, 0, 2}, {0x00, 0x01, 0x81, 0x00, 0x02}},
      {{-129, 128, 0}, {0x41, 0xFF, 0x7F, 0x00, 0x80, 0x80}},
      // At most 64 values per run; a full run is not merged further.
      {seventy, seventyBytes},
  };
  for (const TDeltas& c : deltas) {
    TPackedDeltas list;
    for (int32_t v : c.Values)
      list.Add(v);
    TMemoryStream s;
    list.SaveToStream(s);
    EXPECT_EQ(Bytes(s), c.Bytes) << ::testing::PrintToString(c.Values);
    // An odd count is read up to an even one through one more zero.
    auto encoded = Bytes(s);
    if (c.Values.size() % 2)
      encoded.push_back(0x80);
    TEntryReader reader(encoded);
    TPackedDeltas back;
    back.LoadFromStream(reader, int32_t(c.Values.size() + 1) / 2);
    EXPECT_EQ(std::vector<int32_t>(back.Values().begin(), back.Values().begin() + std::ptrdiff_t(c.Values.size())),
              c.Values);
  }
}

// One glyph of a one-axis font whose default layer holds aContours.
struct TGlyphFixture {
  std::unique_ptr<TFontContainer> Font = MakeFont(1);
  TGlyphContainer& Glyph = Font->AddGlyph("a");
  TTupleVariationHeaders Headers{&Glyph.Layers()};
  int32_t Points = 0;

  explicit TGlyphFixture(const std::vector<std::vector<TCoordinatePoint>>& aContours) {
    TGlyphLayerMaster& layer = Glyph.Layers().AddMaster(*Font->FontMasters().DefaultMaster());
    for (const auto& contour : aContours) {
      AddPolygon(layer.Outline(), contour);
      Points += int32_t(contour.size());
    }
  }
  // A tuple at aPeak on the axis; aDeltas[i] for point i, zero beyond.
  TTupleVariationHeader& Add(double aPeak, const std::vector<TCoordinatePoint>& aDeltas) {
    auto header = std::make_unique<TTupleVariationHeader>(&Glyph.Layers(), Tuple({std::min(aPeak, 0.0)}),
                                                          Tuple({aPeak}), Tuple({std::max(aPeak, 0.0)}),
                                                          &Font->VariationAxes());
    header->Deltas().Init(Points + 4);
    for (size_t i = 0; i < aDeltas.size(); ++i)
      header->Deltas().Items(int32_t(i)).ProcessDelta(aDeltas[i].X, aDeltas[i].Y);
    return Headers.Add(std::move(header));
  }
};

const std::vector<TCoordinatePoint> kSquare = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};

TEST(TupleVariationWriter, CandidatesSelectMovedContoursPhantomsAndInferredSpans) {
  // A 12-point polygon: the bottom edge's points (0..4) and the rest.
  const std::vector<TCoordinatePoint> twelve = {{0, 0},     {100, 0},   {200, 0},   {300, 0},
                                                {400, 0},   {400, 100}, {400, 200}, {300, 200},
                                                {200, 200}, {100, 200}, {0, 200},   {0, 100}};
  struct TCase {
    const char* Name;
    std::vector<std::vector<TCoordinatePoint>> Contours;
    std::vector<TCoordinatePoint> Deltas;
    std::vector<int32_t> Candidate1, Candidate2;
  };
  std::vector<TCoordinatePoint> stretch(12);
  // Points 1..3 move as inference from 0 and 4 gives them (10, 20, 30 between 0 and 40).
  const double dx[12] = {0, 10, 20, 30, 40, 40, 40, 30, 20, 10, 0, 0};
  for (int i = 0; i < 12; ++i)
    stretch[size_t(i)] = {dx[i], 0};
  const TCase cases[] = {
      {"square moved as a whole", {kSquare, kSquare}, {{5, 7}, {5, 7}, {5, 7}, {5, 7}}, {0}, {0}},
      {"phantoms only", {kSquare}, {{}, {}, {}, {}, {0, 0}, {12, 0}, {0, 0}, {0, 3}}, {5, 7}, {5, 7}},
      {"second contour only", {kSquare, kSquare}, {{}, {}, {}, {}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
       {4, 5, 6, 7}, {4, 5, 6, 7}},
      {"stretch restored by inference", {twelve}, stretch,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 4}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TGlyphFixture f(c.Contours);
    TTupleVariationHeader& h = f.Add(1, c.Deltas);
    h.PrepareForSave();
    EXPECT_FALSE(h.Empty());
    EXPECT_TRUE(h.Candidate(0).UseAll());
    EXPECT_EQ(Values(h.Candidate(1)), c.Candidate1);
    EXPECT_EQ(Values(h.Candidate(2)), c.Candidate2);
    // The cheapest candidate, read back, restores every delta.
    TVarTuples shared;
    TMemoryStream s;
    f.Headers.SaveToStream(s, shared);
    ASSERT_GT(s.Size(), 0);
    TTupleVariationHeaders back(&f.Glyph.Layers());
    s.SetPosition(0);
    back.LoadFromStream(s, shared);
    ASSERT_EQ(back.Count(), 1);
    for (int32_t i = 0; i < f.Points + 4; ++i) {
      const TCoordinatePoint want = i < int32_t(c.Deltas.size()) ? c.Deltas[size_t(i)] : TCoordinatePoint{};
      EXPECT_EQ(back.Items(0).Deltas()[i].delta.X, want.X) << i;
      EXPECT_EQ(back.Items(0).Deltas()[i].delta.Y, want.Y) << i;
    }
  }
}

TEST(TupleVariationWriter, GlyphRecordSharesPointsDropsEmptyTuplesAndFails) {
  {
    // Two tuples that are cheapest with the same points share them: bit 15
    // of the count, bit 13 in neither tuple index; the unmoved tuple is
    // dropped. Here all points (zero runs cost a byte) beat the moved contour.
    TGlyphFixture f({kSquare, kSquare});
    f.Add(1, {{}, {}, {}, {}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
    f.Add(0.5, {});
    f.Add(-1, {{}, {}, {}, {}, {-1, 0}, {-2, 0}, {-3, 9}, {-4, 0}});
    TVarTuples shared;
    TMemoryStream s;
    f.Headers.SaveToStream(s, shared);
    EXPECT_EQ(f.Headers.Count(), 2);
    ASSERT_EQ(shared.Count(), 2);
    const auto bytes = Bytes(s);
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(bytes[1], 0x02);
    EXPECT_EQ(bytes[3], 4 + 8);  // dataOffset: two 4-byte headers
    EXPECT_EQ(bytes[6] & 0xE0, 0);
    EXPECT_EQ(bytes[10] & 0xE0, 0);
    EXPECT_EQ(bytes[11], 1);  // the second peak's shared tuple
    // The shared point numbers follow the headers: all points.
    EXPECT_EQ(bytes[12], 0);
    TTupleVariationHeaders back(&f.Glyph.Layers());
    s.SetPosition(0);
    back.LoadFromStream(s, shared);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Items(1).Deltas()[6].delta.Y, 9);
  }
  {
    // An intermediate region writes its start and end after the shared index.
    TGlyphFixture f({kSquare});
    auto header = std::make_unique<TTupleVariationHeader>(&f.Glyph.Layers(), Tuple({0.25}), Tuple({0.5}),
                                                          Tuple({1}), &f.Font->VariationAxes());
    header->Deltas().Init(8);
    header->Deltas().Items(0).ProcessDelta(3, 0);
    f.Headers.Add(std::move(header));
    TVarTuples shared;
    TMemoryStream s;
    f.Headers.SaveToStream(s, shared);
    const auto bytes = Bytes(s);
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes[3], 4 + 8);
    EXPECT_EQ(bytes[6], 0x60);  // intermediate, private points
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 12),
              (std::vector<uint8_t>{0x10, 0x00, 0x40, 0x00}));
  }
  {
    // Nothing at all for an incompatible tuple or when no tuple moves a point.
    TGlyphFixture f({kSquare});
    f.Add(1, {{1, 1}}).SetIncompatible(true);
    TVarTuples shared;
    TMemoryStream s;
    f.Headers.SaveToStream(s, shared);
    EXPECT_EQ(s.Size(), 0);
    TGlyphFixture still({kSquare});
    still.Add(1, {});
    still.Headers.SaveToStream(s, shared);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(still.Headers.Count(), 0);
  }
  {
    TGlyphFixture f({kSquare});
    for (int i = 0; i < 4096; ++i)
      f.Add(1, {{1, 1}});
    TVarTuples shared;
    TMemoryStream s;
    try {
      f.Headers.SaveToStream(s, shared);
      ADD_FAILURE() << "no exception";
    } catch (const FontException& e) {
      EXPECT_STREQ(e.what(), "Too many tuple variation headers (4096) for glyph 0");
    }
    EXPECT_EQ(s.Size(), 0);
  }
  {
    // The 4096th distinct peak overflows the shared tuples.
    TGlyphFixture f({kSquare});
    f.Add(1, {{1, 1}});
    TVarTuples shared;
    for (int i = 0; i < 4095; ++i)
      shared.Force(Tuple({-1 + i / 8192.0}));
    TMemoryStream s;
    try {
      f.Headers.SaveToStream(s, shared);
      ADD_FAILURE() << "no exception";
    } catch (const FontException& e) {
      EXPECT_STREQ(e.what(), "Too many shared tuples.");
    }
    EXPECT_EQ(s.Size(), 0);
  }
}

// Inter's gvar data, read glyph by glyph and written again with one shared
// tuple list, assembled into a table: fontTools decompiles it and every glyph
// at every named instance and design-space corner lies within 1 unit of the
// original.
TEST(TupleVariationWriter, InterRewrittenDecompilesAndInstancesLikeTheOriginal) {
  QV_INTER_FONT(font);
  probe::TProbeFont probe(font);
  TVarTuples shared;
  std::vector<std::string> glyphs;
  int32_t withShared = 0;
  for (int32_t g = 0; g < probe.Font().Count(); ++g) {
    TMemoryStream s;
    probe.Variations(g).SaveToStream(s, shared);
    if (s.Size() >= 2 && (s.Memory()[0] & 0x80))
      ++withShared;
    glyphs.emplace_back(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
  }
  EXPECT_GT(withShared, 0);
  const int32_t axes = probe.Font().VariationAxes().Count();
  TMemoryStream tuples;
  shared.SaveToStream(tuples);
  TMemoryStream gvar;
  WriteUInt16BE(gvar, 1);
  WriteUInt16BE(gvar, 0);
  WriteUInt16BE(gvar, uint32_t(axes));
  WriteUInt16BE(gvar, uint32_t(shared.Count()));
  const uint32_t offsetsSize = 4 * uint32_t(glyphs.size() + 1);
  WriteUInt32BE(gvar, 20 + offsetsSize);
  WriteUInt16BE(gvar, uint32_t(glyphs.size()));
  WriteUInt16BE(gvar, 1);
  WriteUInt32BE(gvar, 20 + offsetsSize + uint32_t(tuples.Size()));
  uint32_t offset = 0;
  for (const std::string& g : glyphs) {
    WriteUInt32BE(gvar, offset);
    offset += uint32_t(g.size());
  }
  WriteUInt32BE(gvar, offset);
  gvar.WriteBuffer(tuples.Memory(), tuples.Size());
  for (const std::string& g : glyphs)
    if (!g.empty())
      gvar.WriteBuffer(g.data(), int64_t(g.size()));
  const auto dir = ::qv::testing::ScratchDir("gvar");
  gvar.SaveToFile((dir / "gvar.bin").string());
  int code = -1;
  const std::string report = ::qv::testing::RunProgram(
      {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/gvar_rewrite_check.py", font, (dir / "gvar.bin").string()},
      &code);
  EXPECT_EQ(code, 0) << report;
  std::cout << report;
}

} // namespace tuplevariations_test
} // namespace
} // namespace qv::fontengine
