// The font-wide values block: defaults, byte-identical round trip, the
// older forms and their defaults, truncated data, the drawing matrix.
#include "fontengine/base/streams.h"
#include "fontengine/model/fontglobalmetrics.h"

#include <gtest/gtest.h>

namespace {
namespace fontglobalmetrics_test {

using namespace qv;
using namespace qv::fontengine;

// The defaults checked in the next test are 8, 7, true and 0 for embedding, lowest PPEM, typo flag
// and units per em. The values here differ from them, so a field lost on the way cannot match by
// accident.
void Fill(TGlobalMetrics& m) {
  // 16.16 fixed point: 2 + 0x8000 / 65536 = 2.5.
  m.FontRevision = TFixedRec::FromPattern(0x00028000);
  m.UnitsPerEm = 2048;
  m.Created = 3600000000LL;
  m.Modified = -5;
  m.LowestRecPPEM = 9;
  m.Flags = 0x000B;
  m.DataDlng = "Latn,Grek";
  m.DataSlng = "Cyrl";
  m.MaxZones = 2;
  m.MaxTwilightPoints = 16;
  m.MaxStorage = 47;
  m.MaxFunctionDefs = 12;
  m.MaxInstructionDefs = 1;
  m.MaxStackElements = 1000;
  m.MaxSizeOfInstructions = 4000;
  m.FontEmbedding = 0;
  m.CodePageRange1 = 0x80000001u;
  m.UnicodeRange4 = 0xFFFFFFFFu;
  m.VendID = "QV";
  m.UseTypoMetrics = false;
  m.LowerOpticalPointSize = 80;
  m.UpperOpticalPointSize = 1440;
  m.FontName.SetDefaultName("Family");
  m.NameCopyright.AddName(0x409, "(c) Me");
  m.NameVarPostScriptPrefix.SetDefaultName("Prefix");
}

// Copies the whole buffer from its start whatever the stream position, so it works right after a
// save or a load.
std::string Bytes(TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

TEST(GlobalMetrics, DefaultsRoundTripAndEquality) {
  TGlobalMetrics fresh;
  EXPECT_EQ(fresh.FontEmbedding, 8);
  EXPECT_EQ(fresh.LowestRecPPEM, 7);
  EXPECT_TRUE(fresh.UseTypoMetrics);
  EXPECT_EQ(fresh.UnitsPerEm, 0);
  fresh.SetLastResort(true);
  EXPECT_EQ(fresh.Flags, 0x4000);
  EXPECT_TRUE(fresh.LastResort());

  TGlobalMetrics m;
  Fill(m);
  TMemoryStream first;
  m.SaveToStream(first);
  // Saving leaves the position at the end; without the rewind the load would start past the data.
  first.SetPosition(0);
  TGlobalMetrics read;
  read.LoadFromStream(first, 0);
  // Ending exactly at the size shows that the loader consumes as many bytes as the writer
  // produced.
  EXPECT_EQ(first.Position(), first.Size());
  TMemoryStream second;
  read.SaveToStream(second);
  EXPECT_EQ(Bytes(first), Bytes(second));
  EXPECT_EQ(read.VendID, "QV  ");  // padded as stored
  EXPECT_EQ(read.DataDlng, "Latn,Grek");
  EXPECT_FALSE(read.UseTypoMetrics);
  EXPECT_EQ(read.NameCopyright.NameByLanguage(0x409), "(c) Me");

  TGlobalMetrics copy;
  copy.Assign(m);
  EXPECT_TRUE(copy.Equals(m));
  copy.NameDesigner.AddName(0x407, "Jemand");
  EXPECT_FALSE(copy.Equals(m));
}

TEST(GlobalMetrics, OlderFormsAndTruncation) {
  // Block version 4: no maxp values, typo flag present, name lists read.
  auto block = [](int32_t aVersion) {
    TMemoryStream s;
    WriteInt32(s, aVersion);
    WriteFixedBE(s, 0x00010000);
    WriteInt32(s, 1000);
    WriteInt64BE(s, 1);
    WriteInt64BE(s, 2);
    WriteInt32(s, 6);
    WriteInt32(s, 0);
    // Versions below 3 hold twelve bytes here that the loader has to step over; otherwise the
    // strings that follow would be read from the filler.
    if (aVersion < 3)
      s.Write("skippedskipp", 12);
    WriteUTF16BEString(s, u"dl");
    WriteUTF16BEString(s, u"");
    if (aVersion < 3)
      WriteInt32(s, 0);
    if (aVersion < 2)
      s.Write("eighteen bytes....", 18);
    WriteInt32(s, 4);
    if (aVersion < 3)
      WriteInt32(s, 0);
    // The values run from 0 to 5 and the last one lands in UnicodeRange4, hence the expected 5.
    for (int i = 0; i < 6; ++i)
      WriteInt32(s, i);
    WriteTag(s, "ABCD");
    if (aVersion > 3)
      WriteByte(s, 0);
    WriteInt32(s, 10);
    WriteInt32(s, 20);
    // Version 1 ends after the two optical sizes, so its name lists stay empty and NameSample is
    // expected blank.
    if (aVersion > 1) {
      TSingleNameList name;
      name.SetDefaultName("N");
      for (int i = 0; i < 14; ++i)
        name.SaveToStream(s);
    }
    return s.Size() ? std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()))
                    : std::string();
  };
  struct Case {
    int32_t version;
    bool typo;
  };
  for (const Case& c : {Case{4, false}, Case{3, true}, Case{2, true}, Case{1, true}}) {
    SCOPED_TRACE(c.version);
    const std::string bytes = block(c.version);
    TMemoryStream s;
    s.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    TGlobalMetrics m;
    m.LoadFromStream(s, 0);
    EXPECT_EQ(s.Position(), s.Size());
    // The block holds none of these three maxp values in any version; they are what the loader
    // fills in.
    EXPECT_EQ(m.MaxZones, 2);
    EXPECT_EQ(m.MaxTwilightPoints, 500);
    EXPECT_EQ(m.MaxSizeOfInstructions, 30000);
    EXPECT_EQ(m.UseTypoMetrics, c.typo);
    EXPECT_EQ(m.FontEmbedding, 4);
    EXPECT_EQ(m.UnicodeRange4, 5u);
    EXPECT_EQ(m.VendID, "ABCD");
    EXPECT_EQ(m.UpperOpticalPointSize, 20);
    EXPECT_EQ(m.DataDlng, "dl");
    EXPECT_EQ(m.NameSample.DefaultName(), c.version > 1 ? "N" : "");

    // Every truncation fails with the read error.
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 8) {
      // The step grows with the cut (0 to 8 one by one, then 10, 12, 14, 16, 19 and so on), which
      // tries the leading fields densely and the long tail sparsely. The cut stays below the full
      // size, so at least one byte is missing each time.
      TMemoryStream t;
      t.Write(bytes.data(), static_cast<int64_t>(cut));
      t.SetPosition(0);
      TGlobalMetrics target;
      EXPECT_THROW(target.LoadFromStream(t, 0), EReadError) << cut;
    }
  }

  // Container versions 1 to 14: no block version and a double revision.
  TMemoryStream old;
  WriteDouble(old, 2.5);
  // Drops the four-byte version and the four-byte revision, because the double already stands in
  // their place. Version 0 takes each older-form branch of the block.
  const std::string rest = block(0).substr(8);
  old.Write(rest.data(), static_cast<int64_t>(rest.size()));
  old.SetPosition(0);
  TGlobalMetrics m;
  m.LoadFromStream(old, 14);
  EXPECT_EQ(m.FontRevision.Major, 2);
  EXPECT_EQ(m.FontRevision.Minor, 0x8000);
  EXPECT_EQ(m.UnitsPerEm, 1000);
  EXPECT_EQ(old.Position(), old.Size());
}

TEST(GlobalMetrics, DrawMatrix) {
  TCM matrix;
  // Worked through: x = 10 + 200 * 0.5 = 110 and y = 100 - 300 * 0.5 = -50, so y is flipped while
  // x is not.
  MakeGlyphDrawMatrix({0, 10, 100, 0.5}, matrix);
  TSinglePoint p;
  TransformPointToPointF({200, 300}, matrix, p);
  EXPECT_FLOAT_EQ(p.X, 110);
  EXPECT_FLOAT_EQ(p.Y, -50);
}

} // namespace fontglobalmetrics_test
} // namespace
