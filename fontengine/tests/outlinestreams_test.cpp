// Element streams and UFO output: every DejaVu Sans outline written to the
// project and universal streams and read back byte for byte, every
// truncated prefix refused with the stream read error, the glif lines of the
// whole font parsed by fontTools' glifLib, the index stream and the undo
// records of point moves and deletions.
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/streams.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/tests/outline_font.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
namespace outlinestreams_test {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::testing;

// Outlines are written to bytes, read back and compared by bytes, by elements and by the text of
// the error. The font-wide tests take real glyphs from ExportGlyphElements, while the others build
// small outlines by hand and check sizes added up from the record layout. Load refills and rewinds
// a memory stream, so one stream serves several records, and ReadError turns the outcome of a read
// into text that can be compared. Order matters in the undo test: a record is taken before the
// edit it reverses, and the flags on the points decide what goes into it.
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Writing leaves the position at the end, so without the rewind the next read would find no data.
// The length comes from the string's size, which keeps embedded zero bytes.
void Load(TMemoryStream& s, const std::string& aBytes) {
  s.Clear();
  s.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  s.SetPosition(0);
}

// The default kind gives four on-curve corners. With any other kind the two upper points are
// off-curve, so a cubic square is one curve from (x, y) to (x + 100, y). The returned contour
// stays owned by the outline.
TContour& Square(TOutlineElements& aOutline, double x, double y, TBezierCurve aKind = bcQuadraticTTF) {
  TContour& c = aOutline.AddPath(aKind).Contour();
  c.AddNewPointDouble(x, y, true);
  c.AddNewPointDouble(x, y + 100, aKind == bcQuadraticTTF);
  c.AddNewPointDouble(x + 100, y + 100, aKind == bcQuadraticTTF);
  c.AddNewPointDouble(x + 100, y, true);
  return c;
}

// The prefix "other: " keeps a different exception type from passing as the read error, even if
// its message has the same words. A read that succeeds gives "no error", so it fails the
// comparison too.
std::string ReadError(const std::function<void()>& aRead) {
  try {
    aRead();
  } catch (const EReadError& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no error";
}

TEST(OutlineStreamsFonts, DejaVuSansOutlinesRoundTripThroughBothElementStreams) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  auto exported = ExportGlyphElements(font, ::qv::testing::ScratchDir("streams") / "glyphs.bin");
  int composites = 0;
  for (int32_t g = 0; g < exported->Font.Count(); ++g) {
    TTestGlyph& glyph = exported->Font[g];
    const TOutlineElements& outline = glyph.Outline();
    // Counts the glyphs that begin with a component; Count() is tested first because an empty
    // outline has no element 0.
    composites += outline.Count() > 0 && outline[0].ElementType() == etComponent;
    for (bool universal : {false, true}) {
      const std::string written = Saved([&](TStream& s) {
        universal ? outline.SaveToStreamUniversal(s) : outline.SaveToStreamEx(s);
      });
      TOutlineElements copy(&glyph);
      TMemoryStream s;
      Load(s, written);
      universal ? copy.LoadFromStreamUniversal(s) : copy.LoadFromStreamEx(s);
      // The loader must consume exactly what was written, or whatever follows in a longer stream
      // would be read from the wrong place.
      EXPECT_EQ(s.Position(), s.Size()) << glyph.GlyphName();
      // This has to stop the test on failure, since the loop below uses the copy's count to index
      // the original.
      ASSERT_EQ(copy.Count(), outline.Count()) << glyph.GlyphName();
      for (int32_t i = 0; i < copy.Count(); ++i)
        EXPECT_TRUE(copy[i].IsEqual(outline[i])) << glyph.GlyphName() << " element " << i;
      // Comparing bytes is stricter than IsEqual, which for points treats 200.00000005 and 200 as
      // the same coordinate.
      const std::string again = Saved([&](TStream& s) {
        universal ? copy.SaveToStreamUniversal(s) : copy.SaveToStreamEx(s);
      });
      EXPECT_EQ(again, written) << glyph.GlyphName() << (universal ? " universal" : " project");
    }
  }
  // Without this floor the test could pass on outlines made of paths alone and prove nothing about
  // components.
  EXPECT_GT(composites, 500);
}

TEST(OutlineStreamsFonts, TruncatedElementStreamsFailWithTheStreamReadError) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  auto exported = ExportGlyphElements(font, ::qv::testing::ScratchDir("streams") / "glyphs.bin");
  for (const char* name : {"a", "aacute", "uni01D5", "percent"}) {
    TTestGlyph& glyph = *exported->Font.Find(name);
    for (bool universal : {false, true}) {
      const std::string written = Saved([&](TStream& s) {
        universal ? glyph.Outline().SaveToStreamUniversal(s) : glyph.Outline().SaveToStreamEx(s);
      });
      // Length 0 is included, where even the element count is missing; the full size is excluded
      // because that read would succeed.
      for (size_t length = 0; length < written.size(); ++length) {
        // A new copy for each cut keeps elements left by one failed load out of the next.
        TOutlineElements copy(&glyph);
        TMemoryStream s;
        Load(s, written.substr(0, length));
        EXPECT_EQ(ReadError([&] { universal ? copy.LoadFromStreamUniversal(s) : copy.LoadFromStreamEx(s); }),
                  "Stream read error")
            << name << (universal ? " universal" : " project") << " cut at " << length;
      }
    }
  }
}

TEST(OutlineStreamsFonts, GlifLinesOfDejaVuSansParseBackToTheSameOutlines) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  auto exported = ExportGlyphElements(font, ::qv::testing::ScratchDir("glif") / "glyphs.bin");
  const std::filesystem::path dir = ::qv::testing::ScratchDir("glif") / "glyphs";
  std::filesystem::create_directories(dir);
  int written = 0;
  for (int32_t g = 0; g < exported->Font.Count(); ++g) {
    TTestGlyph& glyph = exported->Font[g];
    const std::string name = glyph.GlyphName();
    // The glyph name becomes the file name, so a slash would point into another directory. Names
    // with a dot, such as ".notdef", are passed over as well.
    if (name.find_first_of("/.") != std::string::npos)
      continue;
    std::vector<std::string> lines;
    glyph.Outline().ExportToUFO(lines);
    std::ofstream out(dir / (name + ".glif"));
    // ExportToUFO delivers only the contour and component lines, so the XML declaration and the
    // glyph and outline elements around them are written here. The name needs escaping because it
    // sits inside an attribute.
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<glyph name=\"" << XmlEscape(name)
        << "\" format=\"2\">\n  <outline>\n";
    for (const std::string& line : lines)
      out << line << "\n";
    out << "  </outline>\n</glyph>\n";
    ++written;
  }
  ASSERT_GT(written, 5000);
  std::string output;
  // Each output stream was closed at the end of its loop pass, so the script sees complete files.
  // The exit code alone would not reveal files it never looked at, hence the check of the reported
  // number against the number written.
  EXPECT_EQ(RunGlyphElementsScript({"check-glif", font.string(), dir.string()}, output), 0) << output;
  EXPECT_NE(output.find(std::to_string(written) + " glif files checked"), std::string::npos) << output;
}

TEST(OutlineStreams, EmptyListsAndElementOrder) {
  TTestFont font;
  TTestGlyph& a = font.AddGlyph("a");
  TTestGlyph& b = font.AddGlyph("b");
  TOutlineElements empty(&a);
  // An empty list is nothing but its four-byte count of zero, in both forms.
  EXPECT_EQ(Saved([&](TStream& s) { empty.SaveToStreamEx(s); }), std::string(4, '\0'));
  EXPECT_EQ(Saved([&](TStream& s) { empty.SaveToStreamUniversal(s); }), std::string(4, '\0'));

  TOutlineElements& outline = a.Outline();
  Square(outline, 0, 0, bcCubicCFF);
  TCompositeMember& m = outline.AddComponent().Component();
  m.SetGlyph(&b);
  m.SetMatrix(MakeMatrix(5, 6, 0.5, 0.75, 0.25, 0));
  // All four switches are set so that the read below can show which of them the project stream
  // carries.
  m.UseRound = m.UseMetrics = m.OverlapCompound = true;
  m.OppositeDirection = true;
  // The contour takes 7 bytes plus 18 for each of its four points, so the sum is 4 + 1 + 79 + 1 +
  // 77 = 162 bytes.
  const std::string project = Saved([&](TStream& s) { outline.SaveToStreamEx(s); });
  // Count, path type byte and its contour, component type byte and its 77 bytes.
  EXPECT_EQ(project.size(), 4 + 1 + 7 + 4 * 18 + 1 + 77);
  TOutlineElements copy(&a);
  TMemoryStream s;
  Load(s, project);
  copy.LoadFromStreamEx(s);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy[0].AsPath()->Contour().BezierCurve(), bcCubicCFF);
  const TCompositeMember& read = copy[1].AsComponent()->Component();
  // The component must point to the very same glyph object again, not to an equal one.
  EXPECT_EQ(read.GetGlyph(), &b);
  EXPECT_TRUE(SameMatrix(read.GetMatrix(), m.GetMatrix()));
  EXPECT_TRUE(read.OppositeDirection);
  // Only OppositeDirection survives the project stream; the other three were true when saved and
  // come back false.
  EXPECT_FALSE(read.UseRound || read.UseMetrics || read.OverlapCompound);

  // Into a font without "b", the universal stream gives the path only.
  const std::string universal = Saved([&](TStream& s) { outline.SaveToStreamUniversal(s); });
  TTestFont other;
  TTestGlyph& x = other.AddGlyph("x");
  Load(s, universal);
  x.Outline().LoadFromStreamUniversal(s);
  // The component whose glyph is absent is dropped, but its bytes are still consumed, so the
  // stream ends where it should.
  EXPECT_EQ(s.Position(), s.Size());
  ASSERT_EQ(x.Outline().Count(), 1);
  EXPECT_EQ(x.Outline()[0].ElementType(), etPath);
}

TEST(OutlineStreams, DamagedElementStreamsAreRefused) {
  TTestFont font;
  TTestGlyph& a = font.AddGlyph("a");
  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Error;
  };
  // The explicit length 4 is needed because a plain literal would end at its first zero byte.
  std::string badType = std::string("\x01\0\0\0", 4) + "\x02" + std::string(7, '\0');
  // After the type byte come the glyph index 7 and 73 zero bytes, together the full 77 of a
  // component. The data is therefore long enough, and only the index can cause the error.
  std::string badGlyph = std::string("\x01\0\0\0", 4) + "\x01" + std::string("\x07\0\0\0", 4) + std::string(73, '\0');
  // These bytes are the count 2147483647 in little-endian order, with no element after it.
  std::string hugeCount = "\xff\xff\xff\x7f";
  for (const TCase& c : {TCase{"type byte 2", badType, "Unexpected element type"},
                         TCase{"glyph 7 of a font of one glyph", badGlyph, "Argument out of range"},
                         TCase{"a count beyond the data", hugeCount, "Stream read error"}}) {
    TMemoryStream s;
    Load(s, c.Bytes);
    // The three cases raise different errors, so the common base Exception is caught here instead
    // of using ReadError.
    try {
      a.Outline().LoadFromStreamEx(s);
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Error) << c.Name;
    }
  }
  // None of the failed loads may leave an element behind, even though each stream announced at
  // least one.
  EXPECT_EQ(a.Outline().Count(), 0);
}

TEST(OutlineStreams, IndexStreamRestoresTheOrderAtNumbering) {
  TOutlineElements outline(nullptr);
  // Contour addresses are remembered, so the checks below follow the identity of each element and
  // not just its shape.
  std::vector<const TContour*> order;
  for (int i = 0; i < 5; ++i)
    order.push_back(&Square(outline, i * 200, 0));
  // Numbers the elements in their present order. The moves that follow leave these numbers alone,
  // and they are what the stream stores.
  outline.ForceValidIndexes();
  outline.Move(0, 4);
  outline.Move(1, 2);
  TMemoryStream s;
  outline.SaveIndexesToStream(s);
  // Five indexes of four bytes each, with no count in front; the reader has to take the number of
  // entries from the list itself.
  EXPECT_EQ(s.Size(), 20);
  s.SetPosition(0);
  int changes = 0;
  // Attached after the moves, so it counts the restore alone: one notification for the whole
  // reordering, not one for each element moved.
  outline.OnChange = [&](TOutlineElements&) { ++changes; };
  outline.RestoreIndexesFromStream(s);
  EXPECT_EQ(changes, 1);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(&outline[i].AsPath()->Contour(), order[size_t(i)]);
  // Without a move in between nothing changes.
  outline.ForceValidIndexes();
  s.Clear();
  outline.SaveIndexesToStream(s);
  s.SetPosition(0);
  outline.RestoreIndexesFromStream(s);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(&outline[i].AsPath()->Contour(), order[size_t(i)]);
  // Too short for the elements: refused before anything moves.
  Load(s, std::string(8, '\0'));
  // Eight bytes hold two indexes where five elements need twenty.
  EXPECT_EQ(ReadError([&] { outline.RestoreIndexesFromStream(s); }), "Stream read error");
  EXPECT_EQ(&outline[0].AsPath()->Contour(), order[0]);
}

TEST(OutlineStreams, UndoRecordsOfPointEditsRestoreTheOutline) {
  TTestFont font;
  TTestGlyph& a = font.AddGlyph("a");
  TTestGlyph& b = font.AddGlyph("b");
  TOutlineElements& outline = a.Outline();
  Square(outline, 0, 0);
  outline.AddComponent().Component().SetGlyph(&b);
  Square(outline, 300, 0, bcCubicCFF);
  Square(outline, 600, 0);
  TOutlineElements original(&a);
  // A separate copy taken before any edit or mark, used below both to reset the contours and to
  // judge the restored outline.
  original.Assign(outline);

  // Moves: the points that carry a move mark are recorded before they move.
  outline[0].AsPath()->Contour()[1]->Flags.Include(ttpfSelected);
  // Three different flags are used because each of them alone must get a point recorded. Element 1
  // is a component and adds nothing to the record.
  outline[2].AsPath()->Contour()[2]->Flags.Include(ttpfG1);
  outline[2].AsPath()->Contour()[3]->Flags.Include(ttpfAlign);
  const std::string moved = Saved([&](TStream& s) { outline.SaveMovedPointsUndo(s); });
  // A count, then for each point 8 bytes ahead of its 17-byte element form: 4 + 3 * 25 = 79.
  EXPECT_EQ(moved.size(), 4 + 3 * (8 + 17));
  EXPECT_EQ(moved.substr(0, 4), std::string("\x03\0\0\0", 4));
  // Every point of the three paths moves, marked or not, so the restore can be seen to touch only
  // the recorded ones.
  for (int e : {0, 2, 3})
    outline[e].AsPath()->Contour().MovePoints(13, -7);
  TMemoryStream s;
  Load(s, moved);
  outline.RestoreMovedPointsUndo(s);
  // The marks are still on the points after the restore, so saving again must give the same
  // record.
  EXPECT_EQ(Saved([&](TStream& s2) { outline.SaveMovedPointsUndo(s2); }), moved);
  EXPECT_EQ(outline[0].AsPath()->Contour()[1]->Coordinate, (TCoordinatePoint{0, 100}));
  // This point had no mark, so it keeps the move: 600 + 13 and 0 - 7.
  EXPECT_EQ(outline[3].AsPath()->Contour()[0]->Coordinate, (TCoordinatePoint{613, -7}));

  // Deletions: one path loses some points, one loses all and leaves the list.
  for (int e : {0, 2, 3})
    outline[e].AsPath()->Contour().Assign(original[e].AsPath()->Contour());
  outline[0].AsPath()->Contour()[2]->MarkForDeletion();
  for (TTrueTypePoint* p : outline[2].AsPath()->Contour())
    p->MarkForDeletion();
  const std::string deleted = Saved([&](TStream& s2) { outline.SaveDeletedPointsUndo(s2); });
  // Elements 0 and 2 store their whole contour, 5 bytes plus four points of 17, even where a
  // single point is marked. The untouched elements 1 and 3 take one byte each, which gives 4 + 74
  // + 1 + 74 + 1 = 154.
  EXPECT_EQ(deleted.size(), 4 + (1 + 5 + 4 * 17) + 1 + (1 + 5 + 4 * 17) + 1);
  // Saving the record has already taken the fully marked path out of the list. Element 0 still has
  // its marked point until DeleteByFlag runs.
  ASSERT_EQ(outline.Count(), 3);
  outline[0].AsPath()->Contour().DeleteByFlag(ttpfMarkForDeletion);
  Load(s, deleted);
  outline.RestoreDeletedPointsUndo(s);
  // The removed path must return at index 2, between the component and the last square, or the
  // comparisons below would fail.
  ASSERT_EQ(outline.Count(), 4);
  for (int e = 0; e < 4; ++e)
    EXPECT_TRUE(outline[e].IsEqual(original[e])) << e;
  // Flags are wiped so that only the marks set next decide what the second record contains.
  for (int e : {0, 2})
    for (TTrueTypePoint* p : outline[e].AsPath()->Contour())
      p->Flags = TTrueTypePointFlags{};
  outline[0].AsPath()->Contour()[2]->MarkForDeletion();
  for (TTrueTypePoint* p : outline[2].AsPath()->Contour())
    p->MarkForDeletion();
  EXPECT_EQ(Saved([&](TStream& s2) { outline.SaveDeletedPointsUndo(s2); }), deleted);

  // Every truncated record is refused with the stream read error.
  for (const std::string* record : {&moved, &deleted})
    for (size_t length = 0; length < record->size(); ++length) {
      // Each cut starts from a complete copy, so no attempt sees what an earlier failure left
      // behind.
      TOutlineElements target(&a);
      target.Assign(original);
      Load(s, record->substr(0, length));
      EXPECT_EQ(ReadError([&] {
                  record == &moved ? target.RestoreMovedPointsUndo(s) : target.RestoreDeletedPointsUndo(s);
                }),
                "Stream read error")
          << (record == &moved ? "moved" : "deleted") << " cut at " << length;
    }
}

TEST(OutlineStreams, GlifLinesOfContoursAndComponents) {
  TTestFont font;
  TTestGlyph& a = font.AddGlyph("a");
  TTestGlyph& amp = font.AddGlyph("a&b");
  TOutlineElements& outline = a.Outline();
  TContour& open = outline.AddPath(bcQuadraticTTF).Contour();
  // An open contour starts with a "move" point; in a closed one the first point takes its type
  // from the segment that arrives from the last point.
  open.SetClosed(false);
  // Coordinates are rounded to whole units on export, here to (0, 1).
  open.AddNewPointDouble(0.4, 0.6, true);
  open.AddNewPointDouble(10, 20, false);
  open.AddNewPointDouble(30, 0, true);
  TContour& closed = outline.AddPath(bcQuadraticTTF).Contour();
  closed.AddNewPointDouble(0, 0, true);
  closed.AddNewPointDouble(10, 20, false);
  closed.AddNewPointDouble(30, 0, true);
  // The last point is on-curve, so the closing segment is straight and the first point becomes a
  // "line". In the cubic contour below the last point is off-curve, which makes its first point a
  // "curve".
  closed.AddNewPointDouble(40, 5, true);
  TContour& cubic = outline.AddPath(bcCubicCFF).Contour();
  cubic.AddNewPointDouble(0, 0, true);
  cubic.AddNewPointDouble(1, 2, false);
  cubic.AddNewPointDouble(3, 4, false);
  TCompositeMember& plain = outline.AddComponent().Component();
  plain.SetGlyph(&a);
  // Both offsets round to 0 and the scales are 1, so every transform attribute is left out and
  // only the base remains.
  plain.SetMatrix(MakeMatrix(0.4, -0.4, 1, 1, 0, 0));
  TCompositeMember& placed = outline.AddComponent().Component();
  placed.SetGlyph(&amp);
  // The offsets come first, then the x and y scales, then the cross terms. -12.5 is written as -12
  // and 7.6 as 8, while scales keep all their digits and the zero cross term is omitted.
  placed.SetMatrix(MakeMatrix(-12.5, 7.6, 0.5, -1, 0.70709228515625, 0));
  std::vector<std::string> lines;
  outline.ExportToUFO(lines);
  const std::vector<std::string> expected = {
      "    <contour>",
      "      <point x=\"0\" y=\"1\" type=\"move\"/>",
      "      <point x=\"10\" y=\"20\"/>",
      "      <point x=\"30\" y=\"0\" type=\"qcurve\"/>",
      "    </contour>",
      "    <contour>",
      "      <point x=\"0\" y=\"0\" type=\"line\"/>",
      "      <point x=\"10\" y=\"20\"/>",
      "      <point x=\"30\" y=\"0\" type=\"qcurve\"/>",
      "      <point x=\"40\" y=\"5\" type=\"line\"/>",
      "    </contour>",
      "    <contour>",
      "      <point x=\"0\" y=\"0\" type=\"curve\"/>",
      "      <point x=\"1\" y=\"2\"/>",
      "      <point x=\"3\" y=\"4\"/>",
      "    </contour>",
      "  <component base=\"a\"/>",
      "  <component base=\"a&amp;b\" xScale=\"0.5\" xyScale=\"0.70709228515625\" yScale=\"-1\" xOffset=\"-12\""
      " yOffset=\"8\"/>"};
  // Comparing the whole vector also fixes the order of the elements and the indentation of each
  // line.
  EXPECT_EQ(lines, expected);
}

} // namespace outlinestreams_test
} // namespace
