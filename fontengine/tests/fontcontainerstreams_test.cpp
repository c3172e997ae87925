// The container's project block: containers imported from real fonts saved,
// loaded and saved again byte for byte (the font id aside); the header's
// frame (version 20, no subsets, padded glyph records, an older version's 22
// fields); the undo blocks of characters, sequences, axes and masters; and
// truncated or count-inflated blocks failing with the stream read error.
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/univarsequences.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/tests/layer_builders.h"
#include "fontengine/tests/variation_helpers.h"
#include "testing/corpus.h"
#include "testing/sanitizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qv::fontengine {
namespace {
namespace fontcontainerstreams_test {

using vartest::ExpectEveryTruncationFails;
using vartest::StreamBytes;

std::string SaveBlock(TFontContainer& aFont) {
  TMemoryStream s;
  aFont.SaveToProjectStreamEx(s);
  EXPECT_EQ(s.Position(), s.Size());
  return StreamBytes(s);
}

void LoadBlock(TFontContainer& aFont, const std::string& aBytes) {
  TMemoryStream s;
  s.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  s.SetPosition(0);
  aFont.LoadFromProjectStreamEx(s);
}

int32_t Int32At(const std::string& aBytes, size_t aAt) {
  int32_t v = 0;
  std::memcpy(&v, aBytes.data() + aAt, 4);
  return v;
}

void SetInt32At(std::string& aBytes, size_t aAt, int32_t aValue) { std::memcpy(aBytes.data() + aAt, &aValue, 4); }

// The font id (bytes 4 to 7) is the writing container's identity.
std::string WithoutFontId(std::string aBytes) {
  SetInt32At(aBytes, 4, 0);
  return aBytes;
}

struct TRealContainer {
  const char* Package;
  const char* Path;
  int Member;
};

class RealContainerStream : public ::testing::TestWithParam<TRealContainer> {};

TEST_P(RealContainerStream, SaveLoadSaveIsByteIdentical) {
  const TRealContainer& c = GetParam();
  // The collection member's import alone (65,000 CFF glyphs) outlasts a
  // test's time limit in the sanitizer build; the streams it would cover
  // run there for the three other fonts.
  if (::qv::testing::kUnderSanitizer && c.Member >= 0)
    GTEST_SKIP() << "the import of a CJK collection member is too slow under a sanitizer";
  QV_CORPUS_FILE(file, c.Package, c.Path);
  TFontContainer imported;
  {
    TOpenTypeImporter importer(imported);
    importer.IsReadOnly = true;
    TMemoryStream font;
    font.LoadFromFile(file);
    font.SetPosition(0);
    if (c.Member >= 0) {
      font.SetPosition(12 + 4 * int64_t(c.Member));
      font.SetPosition(ReadUInt32BE(font));
    }
    importer.ImportFromStream(font, TImportContext::Normal);
  }
  ASSERT_GT(imported.Count(), 0);
  const std::string first = SaveBlock(imported);
  TFontContainer loaded;
  LoadBlock(loaded, first);
  EXPECT_EQ(loaded.Count(), imported.Count());
  EXPECT_EQ(loaded.Characters().Count(), imported.Characters().Count());
  EXPECT_EQ(loaded.FontMasters().Count(), imported.FontMasters().Count());
  const std::string second = SaveBlock(loaded);
  ASSERT_EQ(second.size(), first.size());
  EXPECT_TRUE(WithoutFontId(second) == WithoutFontId(first));
  EXPECT_EQ(Int32At(first, 0), 20);
  EXPECT_EQ(Int32At(first, 76), 0);  // no subsets
  // Every glyph record ends on a multiple of 4 of the stream position.
  const int32_t outlines = Int32At(first, 12 + 4 * 8);
  const int32_t n = Int32At(first, size_t(outlines) + 4);
  ASSERT_EQ(Int32At(first, size_t(outlines) + 8), n);
  for (int32_t i = 0; i < n; ++i)
    ASSERT_EQ((outlines + Int32At(first, size_t(outlines) + 12 + 4 * size_t(i))) % 4, 0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, RealContainerStream,
    ::testing::Values(TRealContainer{"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", -1},
                      TRealContainer{"fonts-noto-cjk", "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2},
                      TRealContainer{"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf", -1},
                      TRealContainer{"fonts-hosny-amiri",
                                     "usr/share/fonts/opentype/fonts-hosny-amiri/AmiriQuranColored.ttf", -1}));

// A small font: two masters on one axis, glyphs a and b with layers at both,
// characters and a variation sequence, a named instance.
struct TSmallFont {
  std::unique_ptr<TFontContainer> Font = layertest::MakeFont(1);
  TFontMaster& Bold = Font->FontMasters().AddMaster(layertest::Tuple({1}));

  TSmallFont() {
    for (const char* name : {"a", "b"}) {
      TGlyphContainer& g = Font->AddGlyph(name);
      layertest::AddSquareLayer(g, *Font->FontMasters().DefaultMaster(), 100, 500);
      layertest::AddSquareLayer(g, Bold, 150, 600);
    }
    Font->BeginUpdate();
    Font->AddCharacter(0x61, 0);
    Font->AddCharacter(0x62, 1);
    Font->AddCharacter(0xE000, 1);
    Font->UniVarSequences().AddSequence(0x61, 0xFE00, Font->Glyphs(1));
    Font->EndUpdate();
    Font->VarInstances().AddInstance();
  }
};

TEST(ContainerStream, HeaderFrameAndOlderVersion) {
  TSmallFont f;
  const std::string bytes = SaveBlock(*f.Font);
  TFontContainer loaded;
  LoadBlock(loaded, bytes);
  EXPECT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.Glyphs(1).Name(), "b");
  EXPECT_EQ(loaded.Characters().Count(), 3);
  ASSERT_EQ(loaded.UniVarSequences().Count(), 1);
  EXPECT_EQ(loaded.UniVarSequences().Items(0).Glyph, &loaded.Glyphs(1));
  ASSERT_EQ(loaded.FontMasters().Count(), 2);
  EXPECT_TRUE(loaded.FontMasters().DefaultMaster()->Selected());
  EXPECT_TRUE(loaded.VarInstances().Items(0).Selected());
  EXPECT_EQ(loaded.Glyphs(1).Layers().Count(), 2);
  EXPECT_EQ(WithoutFontId(SaveBlock(loaded)), WithoutFontId(bytes));
  // Version 18 has no field 23; the blocks are reached by their offsets.
  std::string old = bytes;
  SetInt32At(old, 0, 18);
  TFontContainer older;
  LoadBlock(older, old);
  EXPECT_EQ(older.Count(), 2);
  // The layout model's block is an empty model's: version 12, only the
  // feature parameters' offset (32).
  const int32_t layout = Int32At(bytes, 12 + 4 * 10);
  EXPECT_EQ(Int32At(bytes, size_t(layout)), 12);
  for (int32_t i = 0; i < 8; ++i)
    EXPECT_EQ(Int32At(bytes, size_t(layout) + 4 + 4 * size_t(i)), i == 6 ? 32 : 0) << i;
}

TEST(ContainerStream, UndoBlocksRestoreWhatTheyKept) {
  TSmallFont f;
  TFontContainer& font = *f.Font;
  {
    // Nothing marked: a big-endian zero count.
    TMemoryStream none;
    font.SaveCharactersMarkedForDeletion(none);
    EXPECT_EQ(StreamBytes(none), std::string(4, '\0'));
  }
  font.Glyphs(1).States.Include(gsStoreDataForUndo);
  TMemoryStream characters, sequences;
  font.SaveCharactersMarkedForDeletion(characters);
  font.SaveUVSMarkedForDeletion(sequences);
  font.BeginUpdate();
  font.DeleteByGlyph(font.Glyphs(1));
  font.UniVarSequences().Clear();
  font.EndUpdate();
  ASSERT_EQ(font.Characters().Count(), 1);
  characters.SetPosition(0);
  sequences.SetPosition(0);
  font.BeginUpdate();
  font.LoadChararactersUndo(characters);
  font.LoadUVSUndo(sequences);
  font.EndUpdate();
  EXPECT_EQ(font.Characters().Count(), 3);
  ASSERT_EQ(font.UniVarSequences().Count(), 1);
  EXPECT_EQ(font.UniVarSequences().Items(0).Selector, 0xFE00);

  // Axes: the masters' tuples come back.
  TMemoryStream axis;
  font.SaveToUndoStreamAxis(axis);
  f.Bold.SetTuple(layertest::Tuple({0.5}));
  axis.SetPosition(0);
  font.LoadFromUndoStreamAxis(axis);
  EXPECT_DOUBLE_EQ(f.Bold.Tuple()[0], 1);

  // Masters: the layers of a master marked for deletion come back.
  f.Bold.MarkForDeletion();
  TMemoryStream masters;
  font.SaveToUndoStreamMasters(masters);
  for (int32_t g = 0; g < font.Count(); ++g)
    font.Glyphs(g).Layers().DeleteMaster(f.Bold);
  ASSERT_EQ(font.Glyphs(0).Layers().Count(), 1);
  masters.SetPosition(0);
  font.LoadFromUndoStreamMasters(masters);
  for (int32_t g = 0; g < font.Count(); ++g) {
    ASSERT_EQ(font.Glyphs(g).Layers().Count(), 2);
    EXPECT_EQ(&font.Glyphs(g).Layers().Items(1).Master(), &f.Bold);
  }
}

TEST(ContainerStream, AssignCopiesTheWholeFontAndUndoStorageMovesMarkedGlyphs) {
  TSmallFont f;
  TFontContainer copy;
  copy.AssignRC14(*f.Font);
  EXPECT_FALSE(copy.IsUpdating());
  EXPECT_EQ(SaveBlock(copy), SaveBlock(*f.Font));

  TFontContainer& font = *f.Font;
  TGlyphContainer& a = font.Glyphs(0);
  font.BeginUpdate();
  a.MarkForDeletion();
  font.DataForUndoStored();
  EXPECT_EQ(&font.Glyphs(1), &a);
  EXPECT_EQ(a.GlyphIndex(), 1);
  EXPECT_EQ(font.Glyphs(0).Name(), "b");
  EXPECT_FALSE(a.States.Contains(gsStoreDataForUndo));
  EXPECT_EQ(font.Characters().Count(), 2);  // 'a' went with its glyph
  font.EndUpdate();
  EXPECT_EQ(font.Count(), 1);
}

TEST(ContainerStream, TruncatedOrInflatedBlocksFailWithTheReadError) {
  TSmallFont f;
  const std::string bytes = SaveBlock(*f.Font);
  ExpectEveryTruncationFails(bytes, [](TStream& s) {
    TFontContainer font;
    font.LoadFromProjectStreamEx(s);
  });
  const int32_t outlines = Int32At(bytes, 12 + 4 * 8);
  const int32_t characters = Int32At(bytes, 12 + 4 * 9);
  const int32_t sequences = Int32At(bytes, 12 + 4 * 11);
  auto bigEndian = [](uint32_t v) { return int32_t(__builtin_bswap32(v)); };
  struct TPatch {
    size_t At;
    int32_t Value;
  };
  for (const TPatch p : {TPatch{12, int32_t(bytes.size()) + 1}, TPatch{12 + 4 * 8, -8},
                         TPatch{size_t(outlines) + 4, 1 << 24}, TPatch{size_t(outlines) + 8, 1 << 24},
                         TPatch{size_t(outlines) + 12, int32_t(bytes.size())},
                         TPatch{size_t(characters), bigEndian(1u << 24)},
                         TPatch{size_t(characters) + 8, bigEndian(7)},
                         TPatch{size_t(sequences), bigEndian(0x10000000)}}) {
    std::string bad = bytes;
    SetInt32At(bad, p.At, p.Value);
    TFontContainer font;
    EXPECT_THROW(LoadBlock(font, bad), EReadError) << p.At;
    EXPECT_FALSE(font.IsUpdating());
  }
}

} // namespace fontcontainerstreams_test
} // namespace
} // namespace qv::fontengine
