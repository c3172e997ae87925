// glyf entries and glyph variation data built byte by byte: the writer's
// flag runs, argument sizes and scale forms, and what the readers make of
// malformed entries.
#include "fontengine/base/fonttable.h"
#include "fontengine/base/streams.h"
#include "fontengine/model/tuplevariations.h"
#include "fontengine/tests/layer_builders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace glyfentries_test {

using layertest::AddSquareLayer;
using layertest::MakeFont;
using layertest::Points;
using layertest::Tuple;

std::vector<uint8_t> Bytes(TMemoryStream& s) {
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.Size());
}

// Rewinds after writing, so a reader starts at the first byte. An empty vector writes nothing, as
// its data pointer may be null.
void Fill(TMemoryStream& s, const std::vector<uint8_t>& aBytes) {
  if (!aBytes.empty())
    s.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  s.SetPosition(0);
}

// Reads aBytes as the glyf entry of glyph 7 into a layer of a one-glyph font.
struct TGlyfRead {
  // Members are initialised in declaration order, and Layer is built from Font, so Font has to
  // stay first.
  std::unique_ptr<TFontContainer> Font = MakeFont(0);
  TGlyphLayerMaster& Layer = Font->AddGlyph("a").Layers().AddMaster(*Font->FontMasters().DefaultMaster());
  std::vector<std::string> Warnings;

  void Read(const std::vector<uint8_t>& aBytes) {
    // The observer is a local, so only warnings raised during this read are collected. The text is
    // copied because a string_view need not outlive the callback.
    TWarningObserver observer([this](std::string_view w) { Warnings.emplace_back(w); });
    TMemoryStream s;
    Fill(s, aBytes);
    // Index 7 only labels the entry; the expected messages quote it as "glyph 7".
    Layer.Outline().LoadFromGlyfStream(s, 7, 0, s.Size());
  }
  // Matches part of a message, since some warnings go on with a position after the fixed text.
  bool Warned(const std::string& aText) const {
    for (const std::string& w : Warnings)
      if (w.find(aText) != std::string::npos)
        return true;
    return false;
  }
};

TEST(GlyfEntries, EqualFlagsAreWrittenInRunsOf256) {
  TOutlineBase outline(nullptr);
  std::vector<TCoordinatePoint> points;
  // Starts at 1 so that the first point also lies 10 from the origin. With x = 0 its flag would
  // differ from the rest and break the run.
  for (int i = 1; i <= 300; ++i)
    points.push_back({10.0 * i, 0});
  layertest::AddPolygon(outline, points);
  TMemoryStream s;
  outline.SaveToStreamTTF(s, false, false, false);
  const auto bytes = Bytes(s);
  // Header (10), one end point (2), no instructions (2), then the flags:
  // on-curve, x short and positive, y the same, with repeats 255 and 43.
  ASSERT_GE(bytes.size(), 18u);
  // 0x3B is on-curve 0x01, x short 0x02, repeat 0x08, x positive 0x10 and y same 0x20. A repeat
  // byte covers the flag itself plus up to 255 more, so 300 points split into 1 + 255 and 1 + 43.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 14, bytes.begin() + 18),
            (std::vector<uint8_t>{0x3B, 255, 0x3B, 43}));
  TGlyfRead read;
  read.Read(bytes);
  EXPECT_TRUE(read.Warnings.empty());
  EXPECT_EQ(Points(read.Layer.Outline()), points);
}

// Writes one component per case, checks the size and flags of its record, then reads it back. Each
// record takes 4 bytes for flags and glyph index, 2 or 4 for the offsets, and 0, 2, 4 or 8 for the
// scale.
TEST(GlyfEntries, ComponentArgumentsAndScales) {
  struct TCase {
    double Dx, Dy, XScale, YScale, Scale01, Scale10;
    uint16_t Flags;  // without more-components
    size_t Size;     // of the record
  };
  // Offsets fit in bytes from -128 to 127, so 200 and -129 need words (flag 0x0001) while 100 and
  // -100 do not. Equal scales set 0x0008, unequal ones 0x0040 and a full matrix 0x0080. The matrix
  // case takes 4 + 2 + 8 = 14 bytes.
  const TCase cases[] = {
      {200, 0, 1, 1, 0, 0, 0x0003, 8},       {100, -100, 1, 1, 0, 0, 0x0002, 6},
      {0, 0, 0.5, 0.5, 0, 0, 0x000A, 8},     {0, 0, 0.5, 0.75, 0, 0, 0x0042, 10},
      {0, 0, 0, 0, 1, -1, 0x0082, 14},       {-129, 5, 1, 1, 0, 0, 0x0003, 8},
  };
  // The loop variable has to be a reference into the array: its address gives the case number used
  // in a glyph name below.
  for (const TCase& c : cases) {
    auto font = MakeFont(0);
    TFontMaster& master = *font->FontMasters().DefaultMaster();
    TGlyphContainer& member = font->AddGlyph("o");
    AddSquareLayer(member, master, 100, 500);
    TOutlineBase& outline = font->AddGlyph("c").Layers().AddMaster(master).Outline();
    ASSERT_TRUE(outline.AddGlyphMember(member));
    TCompositeMember& m = *outline.Elements().OutlineComponents()[0];
    m.offsetX = c.Dx;
    m.offsetY = c.Dy;
    m.xScale = c.XScale;
    m.yScale = c.YScale;
    m.scale01 = c.Scale01;
    m.scale10 = c.Scale10;
    TMemoryStream s;
    outline.SaveToStreamTTF(s, false, false, false);
    const auto bytes = Bytes(s);
    ASSERT_EQ(bytes.size(), 10 + c.Size) << c.Dx << " " << c.XScale;
    // The record follows the 10-byte glyph header, with its flags first and big-endian. The
    // comparison is exact, so an additional flag bit would fail it too.
    EXPECT_EQ(bytes[10] << 8 | bytes[11], c.Flags) << c.Dx << " " << c.XScale;
    // Read back into the same font: the same member.
    TOutlineBase& back = font->AddGlyph("c" + std::to_string(&c - cases)).Layers().AddMaster(master).Outline();
    // The record names its member by glyph index, which is why the entry is read back into the
    // font that holds "o". The glyph just added has index 2, after "o" and "c".
    TMemoryStream in;
    Fill(in, bytes);
    back.LoadFromGlyfStream(in, 2, 0, in.Size());
    back.InitCompositeConnections();
    ASSERT_EQ(back.NumberOfComponentsElements(), 1);
    EXPECT_TRUE(back.Elements().OutlineComponents()[0]->Equals(m));
  }
}

// The layer gets a square contour first and a member second. The exception is caught by hand
// rather than by EXPECT_THROW so that its text can be compared.
TEST(GlyfEntries, HybridOutlinesAreRefused) {
  auto font = MakeFont(0);
  TFontMaster& master = *font->FontMasters().DefaultMaster();
  TGlyphContainer& member = font->AddGlyph("o");
  AddSquareLayer(member, master, 100, 500);
  TGlyphLayerMaster& layer = AddSquareLayer(font->AddGlyph("h"), master, 50, 500);
  ASSERT_TRUE(layer.Outline().AddGlyphMember(member));
  TMemoryStream s;
  try {
    layer.Outline().SaveToStreamTTF(s, false, false, false);
    FAIL() << "no exception";
  } catch (const FontException& e) {
    EXPECT_STREQ(e.what(), "Glyph with both contours and composite glyph members not supported");
  }
}

// Reads damaged entries and checks three outcomes: the warning, the exception and the number of
// points left. Damage found while reading gives a warning and no throw, except for the 65535 end
// point.
TEST(GlyfEntries, MalformedEntriesLeaveAnEmptyOutline) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Warning;    // empty: none expected
    const char* Exception;  // empty: none expected
    int32_t Points;
  };
  // The bounding box that follows the contour count: xMin 0, yMin 0, xMax 10, yMax 10.
  const std::vector<uint8_t> box = {0, 0, 0, 0, 0, 10, 0, 10};
  // Puts the contour count and the box in front, so a case spells out only its end points,
  // instruction length, flags and coordinates.
  auto simple = [&](std::vector<uint8_t> aRest, uint8_t aContours = 1) {
    std::vector<uint8_t> b = {0, aContours};
    b.insert(b.end(), box.begin(), box.end());
    b.insert(b.end(), aRest.begin(), aRest.end());
    return b;
  };
  // End point 65535 means 65536 points, which is 0 in 16 bits and agrees with the message. End
  // point 9 asks for ten points but one flag byte follows. Instruction length 0x4000 runs past the
  // entry. Flag 0x39 with repeat 9 overshoots three points but needs no coordinate bytes, so all
  // three survive. The composite's flags 0x0022 promise two byte offsets and only one is there.
  const TCase cases[] = {
      {"no contours", {0, 0}, "Unexpected number of contours 0 in glyph 7", "", 0},
      {"-2 contours", {0xFF, 0xFE}, "Unexpected number of contours -2 in glyph 7", "", 0},
      {"65535 end point", simple({0xFF, 0xFF, 0, 0}), "", "Simple Glyph with 0 number of points", 0},
      {"end points not increasing", simple({0, 3, 0, 1}, 2), "Contour end points do not increase", "", 0},
      {"equal end points", simple({0, 3, 0, 3}, 2), "Contour end points do not increase", "", 0},
      {"truncated coordinates", simple({0, 9, 0, 0, 0x01}), "Invalid outline data, as it exceeds boundary", "", 0},
      {"instructions beyond the entry", simple({0, 0, 0x40, 0}), "Invalid outline data, as it exceeds boundary", "",
       0},
      {"repeat past the points", simple({0, 2, 0, 0, 0x39, 9}), "Invalid repeat count in glyf data! Pos", "", 3},
      {"composite cut short",
       {0xFF, 0xFF, 0, 0, 0, 0, 0, 10, 0, 10, 0x00, 0x22, 0, 1, 5},
       "Invalid outline data, as it exceeds boundary",
       "",
       0},
  };
  for (const TCase& c : cases) {
    TGlyfRead read;
    if (*c.Exception) {
      try {
        // An exception leaves the font and layer intact as objects, so the point count can still
        // be checked after the catch.
        read.Read(c.Bytes);
        ADD_FAILURE() << c.Name << ": no exception";
      } catch (const FontException& e) {
        EXPECT_STREQ(e.what(), c.Exception) << c.Name;
      }
    } else {
      read.Read(c.Bytes);
    }
    if (*c.Warning)
      EXPECT_TRUE(read.Warned(c.Warning)) << c.Name;
    else
      EXPECT_TRUE(read.Warnings.empty()) << c.Name;
    EXPECT_EQ(read.Layer.Outline().NumberOfPoints(), c.Points) << c.Name;
    if (c.Points == 0) {
      EXPECT_TRUE(read.Layer.Outline().IsEmpty()) << c.Name;
    }
  }
}

// --- Glyph variation data ------------------------------------------------------------------------

struct TVariationGlyph {
  // Declaration order matters: Glyph comes from Font, and Headers is given the address of the
  // glyph's layer list. The constructor body adds the default layer afterwards, which Headers
  // reaches through that pointer.
  std::unique_ptr<TFontContainer> Font = MakeFont(1);
  TGlyphContainer& Glyph = Font->AddGlyph("a");
  TTupleVariationHeaders Headers{&Glyph.Layers()};
  // Stays empty, so a tuple without an embedded peak has no shared one to refer to.
  TVarTuples Shared;

  explicit TVariationGlyph(const std::vector<TCoordinatePoint>& aPoints) {
    TGlyphLayerMaster& layer = Glyph.Layers().AddMaster(*Font->FontMasters().DefaultMaster());
    layertest::AddPolygon(layer.Outline(), aPoints);
  }
  void Load(const std::vector<uint8_t>& aBytes) {
    TMemoryStream s;
    Fill(s, aBytes);
    Headers.LoadFromStream(s, Shared, s.Size());
  }
};

// One tuple with an embedded peak of 1.0, private point numbers aPoints
// (already packed) and packed deltas aDeltas.
std::vector<uint8_t> OneTuple(const std::vector<uint8_t>& aPoints, const std::vector<uint8_t>& aDeltas,
                              uint16_t aIndexFlags = 0xA000) {
  // The size counts point numbers and deltas, not the header. Ahead of them stand the tuple count
  // (1), the data offset (10), the size, the flags and the peak 0x4000, which is 1.0 in 2.14.
  // Flags 0xA000 are embedded peak 0x8000 plus private points 0x2000.
  const uint16_t size = uint16_t(aPoints.size() + aDeltas.size());
  std::vector<uint8_t> b = {0, 1, 0, 10, uint8_t(size >> 8), uint8_t(size), uint8_t(aIndexFlags >> 8),
                            uint8_t(aIndexFlags), 0x40, 0x00};
  b.insert(b.end(), aPoints.begin(), aPoints.end());
  b.insert(b.end(), aDeltas.begin(), aDeltas.end());
  return b;
}

TEST(GlyphVariations, PackedPointNumbersAccumulate) {
  // Four points in one run; control byte 3 means 3 + 1 byte-sized steps. The steps 0, 1, 1, 98 add
  // up to 0, 1, 2, 100.
  TEntryReader reader(std::vector<uint8_t>{4, 3, 0, 1, 1, 98});
  TPackedPointNumbers points;
  points.LoadFromFontStream(reader);
  EXPECT_EQ(points.Values(), (std::vector<int32_t>{0, 1, 2, 100}));
  // A count of zero stands for all points of the glyph, not for none.
  TEntryReader all(std::vector<uint8_t>{0});
  points.LoadFromFontStream(all);
  EXPECT_TRUE(points.UseAll());
}

TEST(GlyphVariations, UntouchedPointsAreInferred) {
  struct TCase {
    const char* Name;
    std::vector<TCoordinatePoint> Outline;
    std::vector<uint8_t> XDeltas;  // for points 0 and 2
    std::vector<double> Expected;  // x deltas of points 0..n-1
  };
  // First case: point 1 lies halfway, 1 + (2 - 1) * 50 / 100 = 1.5, rounded to 2. Second: both
  // neighbours share x but not the delta, so the point gets 0. Third: x = 0 lies below 10 and 100
  // and takes the delta 4 of the nearer end; x = 200 lies above both and takes 8.
  const TCase cases[] = {
      {"halfway rounds to even", {{0, 0}, {50, 0}, {100, 0}}, {1, 2}, {1, 2, 2}},
      {"same x, different deltas", {{0, 0}, {0, 50}, {0, 100}}, {1, 2}, {1, 0, 2}},
      {"below both takes the smaller side", {{10, 0}, {0, 0}, {100, 0}, {200, 0}}, {4, 8}, {4, 4, 8, 8}},
  };
  for (const TCase& c : cases) {
    TVariationGlyph g(c.Outline);
    // Points 0 and 2; x deltas as bytes, y deltas zero.
    g.Load(OneTuple({2, 1, 0, 2}, {1, c.XDeltas[0], c.XDeltas[1], 0x81}));
    ASSERT_EQ(g.Headers.Count(), 1) << c.Name;
    const TDeltaList& d = g.Headers.Items(0).Deltas();
    // The four extra entries are the phantom points that follow the outline's own points.
    ASSERT_EQ(d.Count(), int32_t(c.Outline.size()) + 4) << c.Name;
    for (size_t i = 0; i < c.Expected.size(); ++i) {
      EXPECT_TRUE(d[int32_t(i)].available) << c.Name << " point " << i;
      EXPECT_EQ(d[int32_t(i)].delta.X, c.Expected[i]) << c.Name << " point " << i;
    }
    // The first phantom point was not listed, and inference covers contour points only, so it
    // remains unavailable.
    EXPECT_FALSE(d[int32_t(c.Outline.size())].available) << c.Name;
  }
}

TEST(GlyphVariations, RegionsAndInterpolation) {
  TVariationGlyph g({{0, 0}, {0, 100}, {100, 100}, {100, 0}});
  // All points (0), x deltas 10 for the 4 points and 4 phantoms (advance +20), y 0.
  g.Load(OneTuple({0}, {7, 10, 10, 10, 10, 0, 20, 0, 0, 0x87}));
  const TTupleVariationHeader& h = g.Headers.Items(0);
  // Without an intermediate region the range follows from the peak: it runs from 0 to the peak,
  // here 0 to 1.
  EXPECT_EQ(h.StartTuple()[0], 0);
  EXPECT_EQ(h.PeakTuple()[0], 1);
  EXPECT_EQ(h.EndTuple()[0], 1);
  // At 0.5 half of each delta applies: x = 100 + 10 * 0.5 = 105, and the advance gains 20 * 0.5 =
  // 10 over a base of 0.
  TGlyphLayerInterpolated half(&g.Glyph.Layers(), Tuple({0.5}));
  ASSERT_TRUE(g.Headers.InterpolateFromDeltas(half, false));
  EXPECT_EQ(Points(half.Outline())[2], (TCoordinatePoint{105, 100}));
  EXPECT_EQ(half.Metrics().ValueAW(), 10);
  // At the default location the factor is 0. The call still succeeds and has to give back the
  // default outline unchanged.
  TGlyphLayerInterpolated origin(&g.Glyph.Layers(), Tuple({0}));
  ASSERT_TRUE(g.Headers.InterpolateFromDeltas(origin, false));
  EXPECT_EQ(Points(origin.Outline()), Points(g.Glyph.Layers().Items(0).Outline()));
  TFontMaster& full = g.Font->FontMasters().AddMaster(Tuple({1}));
  g.Headers.GenerateLayer(full);
  ASSERT_EQ(g.Glyph.Layers().Count(), 2);
  EXPECT_EQ(Points(g.Glyph.Layers().Items(1).Outline())[2], (TCoordinatePoint{110, 100}));
  // Generating again for a master that already has a layer must keep what is there: 110 + 5 = 115.
  // A rebuilt layer would show 110, a second helping of deltas 125.
  g.Glyph.Layers().Items(1).Outline().MoveOutline(5, 0);
  g.Headers.GenerateLayer(full);
  EXPECT_EQ(Points(g.Glyph.Layers().Items(1).Outline())[2], (TCoordinatePoint{115, 100}));

  // An intermediate region keeps its start and end.
  TVariationGlyph m({{0, 0}, {0, 100}, {100, 100}});
  // 0xE000 adds the intermediate flag 0x4000 to the usual two. Seven deltas per axis cover three
  // points and four phantoms, so the control bytes are 6 and 0x86.
  std::vector<uint8_t> bytes = OneTuple({0}, {6, 1, 1, 1, 0, 0, 0, 0, 0x86}, 0xE000);
  // Start 0x2000 (0.5) and end 0x4000 (1.0) go right behind the peak. The data now begins at 14,
  // which is why the offset byte is changed next; the data size is unaffected.
  bytes.insert(bytes.begin() + 10, {0x20, 0x00, 0x40, 0x00});
  bytes[3] = 14;
  m.Load(bytes);
  EXPECT_EQ(m.Headers.Items(0).StartTuple()[0], 0.5);
  EXPECT_EQ(m.Headers.Items(0).PeakTuple()[0], 1);
}

TEST(GlyphVariations, MalformedDataFailsAndKeepsNothing) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Exception;  // empty: the list's index error
  };
  // 0x8000 without 0x2000 leaves the tuple with neither private nor shared point numbers. Control
  // byte 7 promises eight deltas and two follow. Point 50 is past the 4 points and 4 phantoms.
  // 0x2005 asks for shared tuple 5 of an empty list.
  const TCase cases[] = {
      {"no point numbers", OneTuple({}, {0x87, 0x87}, 0x8000), "No Point Numbers"},
      {"deltas beyond the entry", OneTuple({0}, {7, 1, 1}), "Invalid variation data, as it exceeds boundary"},
      {"point runs beyond the entry", OneTuple({4, 3, 0}, {}), "Invalid variation data, as it exceeds boundary"},
      {"data offset beyond the entry", {0, 1, 0, 99, 0, 0, 0xA0, 0x00, 0x40, 0x00}, "Invalid variation data"},
      {"point number beyond the points", OneTuple({1, 0, 50}, {0, 1, 0, 1}), ""},
      {"shared tuple beyond the list", OneTuple({0}, {0x87, 0x87}, 0x2005), ""},
  };
  for (const TCase& c : cases) {
    TVariationGlyph g({{0, 0}, {0, 100}, {100, 100}, {100, 0}});
    try {
      g.Load(c.Bytes);
      ADD_FAILURE() << c.Name << ": no exception";
    } catch (const FontException& e) {
      EXPECT_NE(std::string(e.what()).find(c.Exception), std::string::npos) << c.Name << ": " << e.what();
      // An empty text is found in every message, so the search above cannot reject a FontException
      // where the index error is expected; this line does.
      EXPECT_TRUE(*c.Exception) << c.Name << ": " << e.what();
    } catch (const EArgumentOutOfRangeException&) {
      EXPECT_FALSE(*c.Exception) << c.Name;
    }
    // Nothing of a failed entry may remain, not even a tuple header that was read before the
    // error.
    EXPECT_EQ(g.Headers.Count(), 0) << c.Name;
  }
  TVariationGlyph empty({{0, 0}});
  // A count of zero is valid input and loads without an exception.
  empty.Load({0, 0, 0, 4});
  EXPECT_EQ(empty.Headers.Count(), 0);
}

} // namespace glyfentries_test
} // namespace
} // namespace qv::fontengine
