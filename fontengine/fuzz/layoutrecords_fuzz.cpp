// The layout model's project record readers (glyph classes, lookups,
// features, scripts) over truncated, mutated and count-inflated records of
// a model built here. Every failure must be one of the readers' own
// exceptions, never a crash or a read out of range.
#include "fontengine/base/streams.h"
#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"

#include <gtest/gtest.h>

#include <random>

namespace {
namespace layoutrecords_fuzz {

using namespace qv;
using namespace qv::fontengine;

// One filled model is saved to bytes, and damaged copies of those bytes are loaded into new
// containers, either list by list through ReadAll or as one block through ReadBlock. The saving
// font and the loading ones get the same eight glyphs and the same axis from here, so that glyph
// and axis references in the records have something to refer to. The tests assert nothing about
// what was loaded: they pass when every load returns or throws an engine exception, which the two
// read functions catch.
void AddGlyphsAndAxis(TFontContainer& aFont) {
  for (int i = 0; i < 8; ++i)
    aFont.AddGlyph("g" + std::to_string(i));
  TVariationAxis& axis = aFont.VariationAxes().AddVariationAxis(-1);
  axis.InitByTag("wght");
  axis.minValue = 100;
  axis.defaultValue = 400;
  axis.maxValue = 900;
  aFont.VariationAxes().RebuildIds();
}

// Builds a small model whose parts refer to one another: a script's languages list the feature,
// the feature lists a lookup, and the lookup filters by a glyph class. The order follows from
// this, as each object must exist before another can point to it.
void FillModel(TFontContainer& aFont) {
  AddGlyphsAndAxis(aFont);
  TOpenTypeFeatureSet& set = aFont.FeatureSet();
  auto user = std::make_unique<TGlyphClass>(set, gcsUser);
  user->AddGlyphByID(1);
  user->AddGlyphByID(2);
  // Ownership moves to the class list, so the lines below use the returned reference; user is
  // empty from here on.
  TGlyphClass& cls = set.GlyphClasses().Add(std::move(user));
  cls.SubClasses().AddRef(set.GlyphClasses().Class0());
  set.GlyphClasses().ForceByGlyphId(3);
  TAbstractFeatureSetLookup& l = set.Lookups().Add(set.AddLookupOfKind(14));
  l.SetFilterClass(&cls);
  l.AddSubTable();
  set.Lookups().Add(set.AddLookupOfKind(2)).AddSubTable();
  TOpenTypeFeature& f =
      set.Features().Add(std::make_unique<TOpenTypeFeature>(set, TOpenTypeFeatureTagRec::FromTag("liga")));
  f.Lookups().AddRef(l);
  // The length is given explicitly because the data begins with zero bytes, which would end it if
  // it were treated as a C string.
  f.FeatureParams().WriteBuffer("\0\0\1\4", 4);
  TOpenTypeFeatureScript& s = set.Scripts().ForceByEnum(LayoutTag("latn"));
  s.ForceLanguage(0).Features().AddRef(f);
  s.ForceLanguage(LayoutTag("TRK ")).Features().AddRef(f);
  TOpenTypeFeatureVariation& v = set.Variations().AddVariation();
  v.Conditions().AddConditionUser(&aFont.VariationAxes().Items(0), 500, 900);
  v.Substitutions().AddSubstitution(&f, &f);
  set.FeatureParams().OpticalSize().Names.AddName(0x409, 0, "Caption");
  set.FeatureParams().CharacterVariants().Items(3).Characters.Add(0x41);
  // Comes last, once all objects are in place and before the callers save the model.
  set.RebuildIds();
}

void ReadBlock(TStream& aStream) {
  TFontContainer font;
  AddGlyphsAndAxis(font);
  try {
    font.FeatureSet().LoadFromProjectStreamEx(aStream);
  } catch (const Exception&) {
  }
}

// The lists must be read in the order the test saved them, since each reader starts where the one
// before it left the stream. The first exception skips the remaining readers, so the undo reader
// runs only after the other four got through, on whatever bytes are left.
void ReadAll(TStream& aStream) {
  TFontContainer font;
  AddGlyphsAndAxis(font);
  TOpenTypeFeatureSet& set = font.FeatureSet();
  try {
    set.GlyphClasses().LoadFromProjectStream(aStream, 12);
    set.Lookups().LoadFromProjectStream(aStream, 12);
    set.Features().LoadFromProjectStream(aStream, 12);
    set.Scripts().LoadFromProjectStream(aStream, 12);
    set.GlyphClasses().LoadFromUndoStream(aStream);
  } catch (const Exception&) {
  }
}

TEST(LayoutRecordsFuzz, TruncatedMutatedAndInflatedRecordsFailCleanly) {
  TFontContainer font;
  FillModel(font);
  TOpenTypeFeatureSet& set = font.FeatureSet();
  TMemoryStream records;
  set.GlyphClasses().SaveToProjectStream(records);
  set.Lookups().SaveToProjectStream(records);
  set.Features().SaveToProjectStream(records);
  set.Scripts().SaveToProjectStream(records);
  const std::string bytes(reinterpret_cast<const char*>(records.Memory()), size_t(records.Size()));
  // Tries every proper prefix, from an empty stream up to all but the last byte, so a record is
  // cut at each possible place.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TMemoryStream part;
    part.WriteBuffer(bytes.data(), int64_t(cut));
    part.SetPosition(0);
    ReadAll(part);
  }
  // The fixed seed and the fixed number of rounds give the same mutations on every run, so a
  // failure can be repeated.
  std::mt19937 random(60);
  for (int round = 0; round < 4000; ++round) {
    std::string mutated = bytes;
    const int changes = 1 + int(random() % 4);
    for (int c = 0; c < changes; ++c) {
      const size_t at = random() % mutated.size();
      // Counts and ids grow large or negative as often as they change a little.
      mutated[at] = static_cast<char>(random() % 3 == 0 ? 0xFF : random() & 0xFF);
    }
    TMemoryStream part;
    part.WriteBuffer(mutated.data(), int64_t(mutated.size()));
    part.SetPosition(0);
    ReadAll(part);
  }
}

TEST(LayoutRecordsFuzz, ModelBlocksFailCleanly) {
  TFontContainer font;
  FillModel(font);
  TMemoryStream block;
  font.FeatureSet().SaveToProjectStreamEx(block);
  const std::string bytes(reinterpret_cast<const char*>(block.Memory()), size_t(block.Size()));
  // The character variants' empty lists are many; cut inside the sections before them.
  for (size_t cut = 0; cut < std::min<size_t>(bytes.size(), 600); ++cut) {
    TMemoryStream part;
    part.WriteBuffer(bytes.data(), int64_t(cut));
    part.SetPosition(0);
    ReadBlock(part);
  }
  std::mt19937 random(61);
  for (int round = 0; round < 3000; ++round) {
    std::string mutated = bytes;
    for (int c = 0; c < 3; ++c) {
      // Changes stay within the first 600 bytes, the same range the cuts above cover, while the
      // block keeps its full length. Two of the three changes may hit the same byte.
      const size_t at = random() % std::min<size_t>(mutated.size(), 600);
      mutated[at] = static_cast<char>(random() % 3 == 0 ? 0xFF : random() & 0xFF);
    }
    TMemoryStream part;
    part.WriteBuffer(mutated.data(), int64_t(mutated.size()));
    part.SetPosition(0);
    ReadBlock(part);
  }
}

} // namespace layoutrecords_fuzz
} // namespace
