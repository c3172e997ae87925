// The font engine's byte and text readers over truncated, mutated and random
// input: every failure must be one of the readers' own exceptions, never a
// crash, a read out of range or a huge allocation. Run under
// AddressSanitizer in the sanitizer build (scripts/test.sh).
#include "fontengine/tests/exact_stream.h"
#include "fontengine/base/expressions.h"
#include "fontengine/base/features.h"
#include "fontengine/base/fonttable.h"
#include "fontengine/base/glyphnameloops.h"
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/lists.h"
#include "fontengine/base/namelists.h"
#include "fontengine/base/nametable.h"
#include "fontengine/base/streams.h"
#include "fontengine/base/tagsettings.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/model/tuplevariations.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/fontnaming.h"
#include "fontengine/model/statdata.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/tests/hostile_stores.h"
#include "fontengine/tests/layer_builders.h"
#include "foundation/rtl/format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

namespace {
namespace readers_fuzz {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*aMallocHook)(const volatile void*, size_t),
                                                         void (*aFreeHook)(const volatile void*));
#endif

using namespace qv;
using namespace qv::fontengine;

using qv::fontengine::testing::ExactStream;

std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s)
    c = static_cast<char>(rng());
  return s;
}

// Small counts are more interesting than random 32-bit ones: bias some bytes.
std::string BiasedBytes(std::mt19937& rng, size_t n) {
  // About a third of the bytes become 0 to 3. A 16-bit field has both bytes small in roughly one
  // case of nine, giving counts such as 0x0002 that let a reader get past its first check.
  std::string s = RandomBytes(rng, n);
  for (auto& c : s)
    if (rng() % 3 == 0)
      c = static_cast<char>(rng() % 4);
  return s;
}

// Runs a reader; the readers' own errors are expected, anything else fails.
void Survives(const std::function<void()>& aRead) {
  // The handlers also catch derived types. EConvertError is not listed, which is why the text test
  // handles it on its own.
  try {
    aRead();
  } catch (const EStreamError&) {
  } catch (const EStreamGuardException&) {
  } catch (const FontException&) {
  } catch (const EArgumentOutOfRangeException&) {
  }
}

using Reader = std::function<void(TStream&)>;

// The table is built once and shared by the tests. Each entry constructs its targets inside the
// lambda, so nothing read from one input is left for the next; a new entry should do the same. The
// label goes into the failure trace, since one input is run through all entries.
const std::vector<std::pair<const char*, Reader>>& Readers() {
  static const std::vector<std::pair<const char*, Reader>> kReaders = {
      {"values", [](TStream& s) {
         for (int i = 0; i < 6; ++i) {
           // The comma operator fixes the order from left to right, so each value starts where the
           // one before ended. The loop counter doubles as the argument of ReadUIntNBE, which is
           // thus called with 0 to 5.
           ReadByte(s), ReadBoolean(s), ReadWord(s), ReadInt32(s), ReadInt64(s), ReadSingle(s), ReadDouble(s);
           ReadCoordinatePoint(s), ReadDoubleRect(s), ReadMatrix(s), ReadUInt16BE(s), ReadInt16BE(s);
           ReadUInt24BE(s), ReadUIntNBE(s, i), ReadUInt32BE(s), ReadInt64BE(s), ReadFixedBE(s), ReadF2Dot14BE(s);
           ReadTag(s), ReadPanose(s);
         }
       }},
      {"texts", [](TStream& s) {
         for (int i = 0; i < 4; ++i) {
           ReadPascalString(s);
           ReadUTF16BEString(s);
           // The count comes from the input itself and may be negative or far beyond the bytes
           // left, which the reader has to withstand before it allocates.
           ReadUTF16BEChars(s, ReadInt32(s));
           ReadAnsiChars(s, ReadInt32(s));
           ReadUnicodeString(s);
         }
       }},
      {"sized stream", [](TStream& s) {
         TMemoryStream m;
         ReadSizedStream(s, m);
       }},
      {"integer list", [](TStream& s) { TIntegerList().LoadFromStream(s); }},
      {"integer list rc13", [](TStream& s) { TIntegerList().LoadFromStreamRC13(s); }},
      {"tuple", [](TStream& s) { TVarTuple().LoadFromStream(s, ReadInt32(s)); }},
      {"tuple ex2", [](TStream& s) { TVarTuple().LoadFromStreamEx2(s); }},
      {"tuple old", [](TStream& s) { TVarTuple().LoadFromStreamExOld(s); }},
      {"coordinates", [](TStream& s) { TVarCoordinates().LoadFromStreamRC14(s); }},
      {"offsets", [](TStream& s) {
         // Read in a statement of its own, because two reads within one argument list would have
         // no defined order. The remainder below limits the last argument to 0, 1 or 2.
         const int32_t count = ReadInt32(s);
         TOffsets().LoadFromFontStream(s, count, ReadByte(s) % 3);
       }},
      {"single names", [](TStream& s) { TSingleNameList().LoadFromStream(s); }},
      {"single names alfa", [](TStream& s) { TSingleNameList().LoadFromStream(s, true); }},
      {"name infos", [](TStream& s) { TNameInfoList().LoadFromStream(s); }},
      {"tag settings", [](TStream& s) { TTagSettings().LoadFromStream(s); }},
      {"tag object", [](TStream& s) {
         // Declared before the tag object, which gets a pointer to it, so it is destroyed after
         // that object.
         TTagSettings tags;
         TTagObject o(&tags);
         o.LoadFromStream(s);
         o.GetTagColor();
       }},
      {"stream table", [](TStream& s) { TStreamTable("abcd").CopyFrom(s, ReadInt32(s)); }},
      {"name table", [](TStream& s) {
         TTableName t;
         t.LoadFromStream(s);
         TMemoryStream out;
         // A table accepted from damaged bytes is written again, so that records which parse but
         // cannot be stored show up here.
         Survives([&] { t.SaveToStream(out); });
       }},
      {"name table light", [](TStream& s) { TTableName().LoadFromStreamLight(s); }},
      {"item variation store", [](TStream& s) {
         TItemVariationStore store;
         store.LoadFromStream(s, 1);
         // An item variation store states its own axis count in the region list, so these three
         // coordinates can be more or fewer than the loaded regions have.
         const TVarTuple tuple = [] {
           TVarTuple t;
           t.Add(0.5), t.Add(-1), t.Add(1);
           return t;
         }();
         // Indexes come from the counts the store reports after loading, so each pair names an
         // existing row. What this exercises is the row's region indexes and deltas, not GetDelta
         // with a pair outside the store.
         for (int32_t outer = 0; outer < store.ItemVariationDataSubtables().Count(); ++outer)
           for (int32_t inner = 0; inner < store.ItemVariationDataSubtables().Items(outer).DeltaSets.Count(); ++inner)
             store.GetDelta(tuple, outer, inner);
         TVarTupleRefs tuples;
         store.AllTuples(tuples);
       }},
      {"axis segment map", [](TStream& s) {
         TVariationAxis axis;
         // The limits are set by hand because the segment map is loaded without them. 650 lies
         // halfway between the default 400 and the maximum 900, which is 0.5 on the normalized
         // scale before a map is applied.
         axis.minValue = 100, axis.defaultValue = 400, axis.maxValue = 900;
         axis.LoadValueMapsFromStream(s);
         axis.UserToNormalized(650);
         TMemoryStream out;
         axis.SaveValueMapsToStream(out);
       }},
      {"axes block", [](TStream& s) { TVariationAxes().LoadFromProjectStream(s); }},
      {"masters block", [](TStream& s) {
         // The masters are constructed on these axes, so the axes are declared first and outlive
         // them.
         TVariationAxes axes;
         TVariationAxis& axis = axes.AddVariationAxis(-1);
         axis.minValue = 100, axis.defaultValue = 400, axis.maxValue = 900;
         TFontMasters masters(axes);
         masters.LoadFromProjectStream(s);
         TMemoryStream out;
         masters.SaveToProjectStream(out);
       }},
      {"master undo", [](TStream& s) {
         // No axis is added here, so tuples in the input can have more coordinates than the font
         // has axes.
         TVariationAxes axes;
         TFontMasters masters(axes);
         // The one default master reads its undo record, then the list reads the tuples of the
         // masters from the same stream: the order in which SampleVariationBlocks writes the two
         // pieces.
         masters.AddDefault().LoadFromUndoStream(s);
         masters.LoadFromUndoStreamAxis(s);
       }},
      {"location", [](TStream& s) { TDSLocation().LoadFromStream(s); }},
      {"palettes", [](TStream& s) { TPalettesList().LoadFromStream(s, 20); }},
      {"palettes old", [](TStream& s) { TPalettesList().LoadFromStream(s, 19); }},
      {"gasp ranges", [](TStream& s) { TGaspRanges().LoadFromStream(s); }},
      {"raw tables", [](TStream& s) { TUnknownTables().LoadFromStream(s); }},
      {"global metrics", [](TStream& s) { TGlobalMetrics().LoadFromStream(s, 0); }},
      {"global metrics old", [](TStream& s) { TGlobalMetrics().LoadFromStream(s, 7); }},
      {"variable fonts", [](TStream& s) { TVFVariableFonts().LoadFromStream(s); }},
      {"style attributes", [](TStream& s) {
         TVariationAxes axes;
         // The same two tags, in the same order, as the axes of the sample style block, so that an
         // intact block meets the axes it was saved with.
         axes.AddVariationAxis(-1).InitByTag("wght");
         axes.AddVariationAxis(-1).InitByTag("ital");
         TStyleAttributes style(axes);
         style.LoadFromProjectStream(s);
         // Continues where the project block ended, so it is reached with sensible data only if
         // that block was read in full.
         style.StatAxisValues.LoadFromUndoStreamAxis(s);
         for (int32_t i = 0; i < style.StatAxisValues.Count(); ++i)
           style.StatAxisValues.Items(i).ValuesToString();
       }},
      {"stat records", [](TStream& s) {
         TVariationAxes axes;
         axes.AddVariationAxis(-1);
         TAxisCombinations items(axes);
         // The 16-bit number is taken from the front of the input, so anything up to 65535 can be
         // asked for, however few bytes follow.
         items.LoadFromStream(s, ReadUInt16BE(s), axes);
       }},
      {"named instances", [](TStream& s) {
         TVariationAxes axes;
         // One axis, while the sample instances are saved with two, one of them marked for
         // deletion: the stored data need not agree with the axes present.
         axes.AddVariationAxis(-1).InitByTag("wght");
         TVarInstances instances(axes);
         instances.LoadFromProjectStream(s);
         instances.LoadFromUndoStreamAxis(s);
         Survives([&] { instances.ForceAxisMappings(); });
       }},
      {"naming block", [](TStream& s) {
         TGlobalMetrics metrics;
         TVarInstance instance;
         TFontNaming().LoadFromStream(s, metrics, instance);
       }},
      {"guarded", [](TStream& s) {
         TStreamGuard g(s);
         // Errors are caught while the guard is still alive, so its destructor runs in normal flow
         // and not during unwinding.
         Survives([&] {
           // Each pass ends with a seek by a signed 16-bit distance, from -32768 to 32767, so the
           // input can send the guard backwards as well as past its end.
           for (int i = 0; i < 8; ++i)
             ReadUnicodeString(g), ReadUInt32BE(g), g.Seek(ReadInt16BE(g), soCurrent);
         });
       }},
  };
  return kReaders;
}

// A name table with records of every platform kind, to mutate.
std::string SampleNameTable() {
  // The arguments follow the name table's order: platform, encoding, language, name id, text. The
  // saved table therefore mixes string encodings, and a changed platform or encoding byte makes
  // the reader decode a string under the wrong one.
  TTableName t;
  t.SetNameString(3, 1, 0x409, 1, "Sample Sans");
  t.SetNameString(3, 1, 0x407, 2, "Fett");
  t.SetNameString(1, 0, 0, 1, "Sample Caf\xC3\xA9");
  // A character outside the Basic Multilingual Plane, which UTF-16 stores as a surrogate pair; a
  // cut or changed byte can leave half a pair.
  t.SetNameString(0, 3, 0, 4, "Sample \xF0\x9F\x98\x80");
  t.SetNameString(3, 3, 0x804, 1, "\xE4\xB8\xAD\xE6\x96\x87");
  t.SetNameString(3, 5, 0x412, 1, "\xED\x95\x9C");
  t.SetNameString(2, 1, 0, 5, "Version");
  TMemoryStream s;
  t.SaveToStream(s);
  return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

// The writer runs without Survives, so a sample that cannot be saved fails the test instead of
// quietly shrinking the set.
std::string BytesOf(const std::function<void(TStream&)>& aWrite) {
  TMemoryStream s;
  aWrite(s);
  return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

// Valid variation data, one block each: an item variation store, an avar
// segment map, the axes, masters, a master's undo piece with the masters'
// tuples, a location and variable fonts; and the font model's palettes,
// gasp ranges, raw tables and global metrics.
std::vector<std::string> SampleVariationBlocks() {
  TVariationAxes axes;
  TVariationAxis& axis = axes.AddVariationAxis(-1);
  axis.InitByTag("wght");
  axis.minValue = 100, axis.defaultValue = 400, axis.maxValue = 900;
  axis.SetMappingsString("100 100 | 250 300 | 400 380 | 900 900");
  TItemVariationStore store;
  // Two regions on the single axis: peak 1 gives start 0, peak 1, end 1, and peak -1 gives -1, -1,
  // 0.
  for (double peak : {1.0, -1.0}) {
    auto region = std::make_unique<TVariationRegion>();
    region->StartTuple().Add(peak > 0 ? 0 : -1);
    region->PeakTuple().Add(peak);
    region->EndTuple().Add(peak > 0 ? 1 : 0);
    store.VariationRegionList().Add(std::move(region));
  }
  TItemVariationDataSubtable& subtable = store.ItemVariationDataSubtables().Add();
  // The subtable uses both regions, so each row below must hold two deltas, one for each region
  // index.
  subtable.RegionIndexes.Add(0);
  subtable.RegionIndexes.Add(1);
  // The rows are 300, -150 and -4, 2. Each column has a value beyond a signed byte, so both need
  // 16-bit storage.
  for (int32_t d : {300, -4}) {
    TDeltaSet& row = subtable.AddDeltaSet();
    row.Add(d), row.Add(-d / 2);
  }
  // A second subtable without regions or rows, the empty case for reader and writer.
  store.ItemVariationDataSubtables().Add();
  TFontMasters masters(axes);
  masters.AddDefault().SetNote("n");
  TVarTuple bold;
  bold.Add(1);
  masters.AddMaster(bold).SetName("Bold");
  masters.ForceMaster(bold, false);
  TDSLocation location;
  location.AddAxisValue("wght", 700, luUser, psNone);
  TVFVariableFonts fonts;
  fonts.Add().AddSubset().SetUserMinimum(300);
  TPalettesList palettes;
  palettes.Add().Add(0xFF102030);
  TGaspRanges gasp;
  gasp.Generate(400);
  TUnknownTables tables;
  TTableUnknown table("abcd");
  table.Stream().Write("bytes", 5);
  tables.AddCopy(table);
  TGlobalMetrics metrics;
  metrics.DataDlng = "Latn";
  metrics.NameCopyright.SetDefaultName("(c)");
  TVariationAxes statAxes;
  statAxes.AddVariationAxis(-1).InitByTag("wght");
  statAxes.AddVariationAxis(-1).InitByTag("ital");
  TStyleAttributes style(statAxes);
  TStatAxisValue& range = style.StatAxisValues.AddStatAxisValue();
  // STAT format 2 describes a range on one axis, so this value gets one axis value; format 4 below
  // combines several axes and gets two.
  range.format = 2;
  range.AddAxisValue(statAxes.Items(0), 400);
  range.ValueNames.SetDefaultName("Regular");
  TStatAxisValue& multiple = style.StatAxisValues.AddStatAxisValue();
  multiple.format = 4;
  multiple.AddAxisValue(statAxes.Items(0), 700);
  multiple.AddAxisValue(statAxes.Items(1), 1);
  style.ElidedFallbackNames.SetDefaultName("Book");
  // Marked after the values above were attached to this axis and before anything is saved, so the
  // style and instance blocks are written while an axis is waiting for its deletion.
  statAxes.Items(1).MarkForDeletion();
  TVarInstances instances(statAxes);
  TVarInstance& instance = instances.AddInstance();
  instance.Coordinates.Add(700);
  instance.StyleName.SetDefaultName("Bold");
  instance.NameWWSFamily.ForceName(1031, "Fett");
  TNameInfoList infos;
  infos.AddName(1031, 1, "Familie");
  // The blocks carry no label saying what they are. The tests hand each one to all the readers, so
  // it reaches its own reader as valid data and the others as foreign data; their order here does
  // not matter.
  return {
      BytesOf([&](TStream& s) { palettes.SaveToStream(s); }),
      BytesOf([&](TStream& s) { gasp.SaveToStream(s); }),
      BytesOf([&](TStream& s) { tables.SaveToStream(s); }),
      BytesOf([&](TStream& s) { metrics.SaveToStream(s); }),
      BytesOf([&](TStream& s) { store.SaveToStream(s, axes); }),
      BytesOf([&](TStream& s) { axis.SaveValueMapsToStream(s); }),
      BytesOf([&](TStream& s) { axes.SaveToProjectStream(s); }),
      BytesOf([&](TStream& s) { masters.SaveToProjectStream(s); }),
      BytesOf([&](TStream& s) {
        // Two pieces in one block, in the order the "master undo" reader takes them. Swapping them
        // here and not there would leave that reader without a valid sample.
        masters.Items(1).SaveToUndoStream(s);
        masters.SaveToUndoStreamAxis(s);
      }),
      BytesOf([&](TStream& s) { location.SaveToStream(s); }),
      BytesOf([&](TStream& s) { fonts.SaveToStream(s); }),
      BytesOf([&](TStream& s) {
        style.SaveToProjectStream(s);
        style.StatAxisValues.SaveToUndoStreamAxis(s);
      }),
      BytesOf([&](TStream& s) {
        instances.SaveToProjectStream(s);
        instances.SaveToUndoStreamAxis(s);
      }),
      BytesOf([&](TStream& s) {
        // Put together from the primitive writers, with the name list as the one part saved by its
        // class, so a change of format elsewhere will not carry over to this block by itself.
        WriteInt32(s, 7);
        infos.SaveToStream(s);
        WriteByte(s, 0);
        for (int i = 0; i < 25; ++i)
          WriteUnicodeString(s, "name");
      }),
  };
}

TEST(EngineReadersFuzz, EveryTruncationOfValidInput) {
  const std::string name = SampleNameTable();
  // Several small records are written one after another into one stream. A reader starts at the
  // front, so the name list is the part read in place, and the rest serves as foreign data behind
  // it.
  TMemoryStream project;
  TSingleNameList names;
  names.AddName(1033, "Regular");
  names.AddName(1031, "Standard");
  names.SaveToStream(project);
  TTagSettings().SaveToStream(project);
  TIntegerList ints;
  ints.FromCommaSeparated("1,2,3");
  ints.SaveToStream(project);
  WriteUnicodeString(project, "text");
  WriteUTF16BEString(project, u"big endian");
  const std::string projectBytes(reinterpret_cast<const char*>(project.Memory()), size_t(project.Size()));
  std::vector<std::string> inputs = SampleVariationBlocks();
  inputs.push_back(name);
  inputs.push_back(projectBytes);
  // Both ends are included: n = 0 gives an empty stream and n = size the whole valid input. The
  // cost is the input's length times the number of readers, so samples should stay small.
  for (const std::string* input = inputs.data(); input != inputs.data() + inputs.size(); ++input)
    for (size_t n = 0; n <= input->size(); ++n)
      for (const auto& [label, read] : Readers()) {
        SCOPED_TRACE(label);
        ExactStream s(input->substr(0, n));
        Survives([&] { read(s); });
      }
}

TEST(EngineReadersFuzz, MutatedAndRandomInput) {
  std::mt19937 rng(20261217);
  const std::string name = SampleNameTable();
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    // The rounds divide evenly: 1000 with up to 95 random bytes, 1000 with up to 159 biased ones,
    // and 1000 with a damaged name table.
    switch (round % 3) {
    case 0: input = RandomBytes(rng, rng() % 96); break;
    case 1: input = BiasedBytes(rng, rng() % 160); break;
    default:
      input = name;
      for (int flips = 1 + rng() % 6; flips > 0; --flips)
        input[rng() % input.size()] = static_cast<char>(rng());
      // Truncation has to come after the changes: it may leave the string empty, and a remainder
      // by a size of zero is undefined.
      input.resize(rng() % (input.size() + 1));
    }
    for (const auto& [label, read] : Readers()) {
      SCOPED_TRACE(label);
      ExactStream s(input);
      Survives([&] { read(s); });
    }
  }
}

// Mutated variation data: the store's counts and offsets and the project
// blocks' counts and flags.
TEST(EngineReadersFuzz, MutatedVariationBlocks) {
  std::mt19937 rng(20261218);
  const std::vector<std::string> samples = SampleVariationBlocks();
  for (int round = 0; round < 3000; ++round) {
    std::string input = samples[rng() % samples.size()];
    // Even rounds write arbitrary bytes, odd rounds values from 0 to 3, which turn counts and
    // flags into plausible wrong ones.
    for (int flips = 1 + rng() % 6; flips > 0; --flips)
      input[rng() % input.size()] = static_cast<char>(round % 2 ? rng() % 4 : rng());
    input.resize(rng() % (input.size() + 1));
    for (const auto& [label, read] : Readers()) {
      SCOPED_TRACE(label);
      ExactStream s(input);
      Survives([&] { read(s); });
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Atomic because the hook sees allocations from whichever thread makes them. It sums the sizes
// requested and is not lowered by frees, so it measures total demand and not the peak.
std::atomic<uint64_t> gAllocatedBytes{0};
// Must not allocate, as that would call the hook again from within itself.
void CountAllocation(const volatile void*, size_t aSize) { gAllocatedBytes += aSize; }
void IgnoreFree(const volatile void*) {}
#endif

// Stores declaring far more deltas than their bytes hold are refused before
// anything large is allocated (counted by the sanitizer's allocation hook).
TEST(EngineReadersFuzz, HostileStoresAllocateNothingLarge) {
#if defined(__SANITIZE_ADDRESS__)
  // Static, so that repeating the test in one process does not install the hook twice and count
  // each allocation double.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree) != 0;
  ASSERT_TRUE(installed);
#endif
  [[maybe_unused]] uint64_t counted = 0;
  for (const auto& [label, bytes] : qv::fontengine::vartest::HostileItemVariationStores()) {
    SCOPED_TRACE(label);
    ExactStream s(bytes);
    TItemVariationStore store;
#if defined(__SANITIZE_ADDRESS__)
    // Reset after the stream and the store are built, so that their own memory is left out and the
    // figure belongs to the load.
    gAllocatedBytes = 0;
#endif
    // Called without Survives: these stores are to be refused by returning with an empty store,
    // and an exception would fail the test.
    store.LoadFromStream(s, 1);
    EXPECT_TRUE(store.IsEmpty());
#if defined(__SANITIZE_ADDRESS__)
    // The data offsets of the largest store (65535 x 4 bytes) and no more.
    EXPECT_LT(gAllocatedBytes.load(), uint64_t{1} << 20);
    // A hook that counted nothing would pass the upper limit each time. The sum is therefore
    // checked after the loop against 4 x 65535 = 262140 bytes, which is well below the limit of
    // 1048576 for one store.
    counted += gAllocatedBytes;
#endif
  }
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_GE(counted, uint64_t{4} * 0xFFFF);  // the hook does count
#endif
}

// The text readers: expressions, glyph-name sequences, lists and numbers.
TEST(EngineReadersFuzz, RandomTexts) {
  std::mt19937 rng(1217);
  // Tokens of the expression, name list and glyph name syntaxes, joined at random so that brackets
  // and quotes are often left open. Among them are a byte that is not valid UTF-8 and a number too
  // large for 64 bits.
  const char* pieces[] = {"=", "+=", "-=", "(", ")", ",", "-", "\"", "min(", "max(", "abs(", "round(", "lsb(",
                          "a", "uni0041", "u1F600", "$", "0x", " ", "1", "2.5", "/", "*", "|", "\xC3\xA9",
                          "zero", ".sc", "\xFF", "\r\n", "9999999999999999999999"};
  // The callback accepts whatever it is asked for and answers with the number of parameters, so
  // evaluation does not stop at an unknown name and more of the parser is reached.
  TBasicExpression expression(edAW, [](TBasicExpression&, TExpressionDestination, double& v, bool& ok,
                                       const std::vector<std::string>& p, const std::string&) {
    v = double(p.size());
    ok = true;
  });
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (int n = rng() % 12; n > 0; --n)
      text += pieces[rng() % std::size(pieces)];
    // One expression object serves all rounds, so it also has to cope with whatever state the
    // previous text left. Neither this call nor those below are wrapped in Survives: apart from
    // the EConvertError caught further down, an exception fails the test.
    expression.Process(text);
    std::vector<std::string> names;
    ExpandGlyphNameLoops(text, names);
    // Nested or wide loops in a short text could expand into an enormous list; the engine's limit
    // must hold for whatever text comes up. The names are then compacted again.
    ASSERT_LE(names.size(), kMaxExpandedGlyphNames);
    CompactGlyphNameLoops(names);
    TIntegerList().FromCommaSeparated(text);
    TOpenTypeFeatureTagRecList().LoadFromString(text);
    DisplayTextToCodePoint(text);
    TIntegerList cps;
    CodePointsFromGlyphName(text, cps);
    try {
      TAdobeGlyphList().CodePointFromName(text);
    } catch (const EConvertError&) {
    }
    NormalizeSpaces(text);
    MakeValidGlyphName(text);
    UnicodeTextToMacRoman(text);
    MacRomanToUnicodeText(text);
  }
}

// --- Glyph layers --------------------------------------------------------------------------------

// A one-axis font with a square glyph, a composite of it and a master at
// the end of the axis: what the layer readers read into.
struct TLayerFixture {
  // Must stay the first member: the references below are initialised in declaration order and
  // point into this font.
  std::unique_ptr<TFontContainer> Font = layertest::MakeFont(1);
  TFontMaster& Full = Font->FontMasters().AddMaster(layertest::Tuple({1}));
  TGlyphContainer& Square = Font->AddGlyph("square");
  TGlyphContainer& Composite = Font->AddGlyph("composite");

  TLayerFixture() {
    layertest::AddSquareLayer(Square, *Font->FontMasters().DefaultMaster(), 100, 500);
    layertest::AddSquareLayer(Square, Full, 300, 700);
    // The composite gets a layer at the default master alone, unlike the square, which has one at
    // both. Asking it for the other master therefore meets a location without a layer of its own.
    TGlyphLayerMaster& layer = Composite.Layers().AddMaster(*Font->FontMasters().DefaultMaster());
    layer.Outline().AddGlyphMember(Square);
    // Index 0 is the component just added. The scale makes the saved record carry a transformation
    // and not just a glyph reference.
    layer.Outline().Elements().OutlineComponents()[0]->xScale = 0.5;
  }
  TGlyphLayerMaster& Target() { return Square.Layers().Items(0); }
};

std::string Bytes(TMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

// Each entry builds a whole fixture, because a read overwrites the layers it is given. That makes
// a single read costly, so the test over these readers tries fewer lengths than the others.
const std::vector<std::pair<const char*, Reader>>& LayerReaders() {
  static const std::vector<std::pair<const char*, Reader>> kReaders = {
      {"glyf entry", [](TStream& s) {
         TLayerFixture f;
         f.Target().Outline().LoadFromGlyfStream(s, 0, 0, s.Size());
         // The component references come from the input and may name a missing glyph or the glyph
         // itself, so connecting them and measuring the result is part of the test.
         f.Target().Outline().InitCompositeConnections();
         f.Target().Outline().BoundingBoxInk();
       }},
      {"gvar data", [](TStream& s) {
         TLayerFixture f;
         TVarTuples shared;
         // The last layer sample has a tuple that takes its peak from this list. With a single
         // entry, a changed index soon points past the end.
         shared.Add(std::make_unique<TVarTuple>(layertest::Tuple({1})));
         TTupleVariationHeaders headers(&f.Square.Layers());
         headers.LoadFromStream(s, shared, s.Size());
         // Halfway to the peak at 1, where a tuple starting from 0 counts half: an x delta of 10
         // moves its point by 5.
         TGlyphLayerInterpolated layer(&f.Square.Layers(), layertest::Tuple({0.5}));
         headers.InterpolateFromDeltas(layer, true);
       }},
      {"outline rc14", [](TStream& s) { TLayerFixture().Target().LoadOutlineFromStream(s, 20); }},
      {"outline rc14 version 7", [](TStream& s) { TLayerFixture().Target().LoadOutlineFromStream(s, 7); }},
      {"outline rc14 version 6", [](TStream& s) { TLayerFixture().Target().LoadOutlineFromStream(s, 6); }},
      {"outline rc13", [](TStream& s) { TLayerFixture().Target().Outline().LoadFromProjectStream(s, 4); }},
      {"layers rc14", [](TStream& s) {
         TLayerFixture f;
         f.Square.Layers().LoadGlyphFromStreamRC14(s, 20);
         // Runs on the composite after the square it refers to has been replaced by the input, so
         // it works with component data it did not load itself.
         f.Composite.Layers().InstanceNeededEx(f.Full);
       }},
      {"layers universal", [](TStream& s) {
         TLayerFixture f;
         // All flag bits are set, so no property in the input is left out for want of being
         // requested.
         f.Square.Layers().LoadFromUniversalStream(s, false, 1, TGlyphPropertyFlags::FromBits(~uint64_t(0)),
                                                   TMetricsPropertyFlags::FromBits(~uint64_t(0)));
       }},
      {"layer undo", [](TStream& s) { TLayerFixture().Square.Layers().LoadFromUndoStreamMasters(s); }},
  };
  return kReaders;
}

std::vector<std::string> SampleLayerPieces() {
  TLayerFixture f;
  std::vector<std::string> samples;
  // Three records for each of the two glyphs: the outline of the first layer alone, then all
  // layers in two stream formats. With the literal at the end that makes seven samples.
  for (TGlyphContainer* glyph : {&f.Square, &f.Composite}) {
    TMemoryStream glyf, rc14, universal;
    glyph->Layers().Items(0).Outline().SaveToStreamTTF(glyf, true, true, false);
    glyph->Layers().SaveToStreamRC14(rc14);
    glyph->Layers().SaveToUniversalStream(universal);
    samples.push_back(Bytes(glyf));
    samples.push_back(Bytes(rc14));
    samples.push_back(Bytes(universal));
  }
  // One tuple, private points 0 and 2, x deltas 10 and 20, and a tuple on
  // the shared peak with all points.
  samples.push_back(std::string("\x80\x02\x00\x0E\x00\x08\xA0\x00\x40\x00\x00\x04\x20\x00\x02\x01\x00\x02\x01\x0A"
                                "\x14\x81\x00\x87\x87",
                                25));
  return samples;
}

TEST(EngineReadersFuzz, GlyphLayerPiecesTruncatedAndMutated) {
  const std::vector<std::string> samples = SampleLayerPieces();
  // The step depends on the sample's size: below 64 bytes each length is tried, while 640 bytes
  // give a step of 11 and 59 lengths. The full length is included when it is a multiple of the
  // step.
  for (const std::string& sample : samples)
    for (size_t n = 0; n <= sample.size(); n += 1 + sample.size() / 64)
      for (const auto& [label, read] : LayerReaders()) {
        SCOPED_TRACE(label);
        ExactStream s(sample.substr(0, n));
        Survives([&] { read(s); });
      }
  std::mt19937 rng(20261219);
  for (int round = 0; round < 600; ++round) {
    std::string input = samples[rng() % samples.size()];
    for (int flips = 1 + rng() % 6; flips > 0; --flips)
      input[rng() % input.size()] = static_cast<char>(round % 2 ? rng() % 4 : rng());
    // One round in three is cut as well, after the changes for the sake of the remainder above. As
    // 3 and 2 share no factor, cuts fall on rounds with small values and on rounds with arbitrary
    // bytes alike.
    if (round % 3 == 0)
      input.resize(rng() % (input.size() + 1));
    for (const auto& [label, read] : LayerReaders()) {
      SCOPED_TRACE(label);
      ExactStream s(input);
      Survives([&] { read(s); });
    }
  }
}

} // namespace readers_fuzz
} // namespace
