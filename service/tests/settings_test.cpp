/*
 * Checks the settings store through a small subclass that keeps nothing on disk but logs each save
 * and the dirty flags found at that moment. The tests write through the typed methods, read back
 * as text or as other types, and then look at the section objects to see what was marked changed
 * or deleted. Deleted sections stay in the object list, so several checks depend on telling a dead
 * object from a live one of the same name. The serialization tests build the expected bytes by
 * hand with the binary serializer, which pins the stored layout as well as the round trip.
 */
#include "foundation/utils/settings.h"

#include "foundation/hashing/crc32.h"
#include "foundation/utils/serialization.h"
#include "service/tests/db_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace qv {
namespace {
namespace settings_test {

// A store that records its saves and what was dirty at each.
class TTestSettings : public TCustomSettings {
public:
  int saves = 0;
  int changes = 0;
  std::vector<std::string> dirtyAtSave;  // "section" or "section/value", "-section" when deleted

  // Skips deleted objects, since a deleted section and its replacement can share a name. An absent
  // section also gives false, so a false answer alone does not prove that the section exists.
  bool SectionDirty(std::string_view aName) {
    for (auto& s : Sections())
      if (s->fName == aName && !s->fDeleted)
        return s->fDirty;
    return false;
  }
  size_t SectionObjects() { return Sections().size(); }
  // Resets the flags of sections and values alike but leaves deleted objects in the list. Tests
  // call it after setup so that later checks see just the changes made since.
  void ClearDirty() {
    for (auto& s : Sections()) {
      s->fDirty = false;
      for (auto& v : s->fValues)
        v->fDirty = false;
    }
  }

protected:
  void Changed() override { ++changes; }
  // Keeps the record of the latest save alone and leaves the dirty flags set, so a second save
  // would list the same entries again unless ClearDirty runs between them.
  void SaveChanges() override {
    ++saves;
    dirtyAtSave.clear();
    for (auto& s : Sections()) {
      if (!s->fDirty)
        continue;
      dirtyAtSave.push_back((s->fDeleted ? "-" : "") + s->fName);
      for (auto& v : s->fValues)
        if (v->fDirty && !s->fDeleted)
          dirtyAtSave.push_back(s->fName + "/" + v->fName);
    }
  }
};

TEST(Settings, TypedValuesAndTheirTextForms) {
  TTestSettings s;
  s.WriteBool("a", "yes", true);
  s.WriteBool("a", "no", false);
  s.WriteInteger("a", "int", -42);
  s.WriteInt64("a", "big", INT64_MIN);
  s.WriteFloat("a", "pi", 3.14159265358979);
  s.WriteFloat("a", "huge", 1e20);
  s.WriteFloat("a", "tiny", 1.5e-5);
  // True is stored as -1, not 1; the table below shows that both are read back as true.
  EXPECT_EQ(s.ReadString("a", "yes", ""), "-1");
  EXPECT_EQ(s.ReadString("a", "no", ""), "0");
  EXPECT_EQ(s.ReadString("a", "pi", ""), "3.14159265358979");
  EXPECT_EQ(s.ReadString("a", "huge", ""), "1E20");
  EXPECT_EQ(s.ReadString("a", "tiny", ""), "1.5E-5");
  EXPECT_EQ(s.ReadInteger("a", "int", 0), -42);
  EXPECT_EQ(s.ReadInt64("a", "big", 0), INT64_MIN);
  EXPECT_EQ(s.ReadInteger("a", "big", 7), 7) << "out of range counts as missing";
  EXPECT_DOUBLE_EQ(s.ReadFloat("a", "pi", 0), 3.14159265358979);

  struct Case { const char* text; int expected; };  // -1: the default
  const Case bools[] = {{"1", 1}, {"-1", 1}, {"true", 1}, {"TRUE", 1}, {"0", 0}, {"false", 0},
                        {"yes", -1}, {"", -1}, {"2.5", 1}};
  for (const Case& c : bools) {
    s.WriteString("b", "v", c.text);
    // Reading with both defaults separates a parsed value from a fallback: if the two answers
    // differ, the text was not understood and the default came through.
    const bool a = s.ReadBool("b", "v", false), b = s.ReadBool("b", "v", true);
    if (c.expected < 0) {
      EXPECT_TRUE(!a && b) << c.text;
    } else {
      EXPECT_TRUE(a == bool(c.expected) && b == bool(c.expected)) << c.text;
    }
  }
  // A number followed by letters is not cut down to 12; the whole text must parse or the default
  // is returned.
  s.WriteString("c", "n", "12abc");
  EXPECT_EQ(s.ReadInteger("c", "n", 5), 5);
  EXPECT_EQ(s.ReadInteger("missing", "n", 6), 6);
}

TEST(Settings, ChangeTrackingAndNames) {
  TTestSettings s;
  s.WriteString("Section", "Name", "x");
  s.ClearDirty();
  // The first write may already have raised the counter, so the test compares against this count
  // and not against zero.
  const int changes = s.changes;
  s.WriteString("Section", "Name", "x");  // same text: nothing changes
  EXPECT_FALSE(s.SectionDirty("Section"));
  EXPECT_EQ(s.changes, changes);
  s.WriteString("Section", "name", "y");  // another setting: names keep their case
  EXPECT_TRUE(s.SectionDirty("Section"));
  EXPECT_EQ(s.ReadString("Section", "Name", ""), "x");
  EXPECT_EQ(s.ReadString("Section", "name", ""), "y");
  EXPECT_FALSE(s.SectionExists("section"));

  s.DeleteSection("Section");
  EXPECT_FALSE(s.SectionExists("Section"));
  EXPECT_EQ(s.ReadString("Section", "Name", "gone"), "gone");
  s.WriteString("Section", "Name", "new");  // a new section object after the deleted one
  // Deleting only marks the object, so the dead section and its successor are both counted, and
  // lookups must pass over the dead one.
  EXPECT_EQ(s.SectionObjects(), 2u);
  EXPECT_EQ(s.ReadString("Section", "Name", ""), "new");
}

TEST(Settings, SectionsWhoseSignaturesCollideAreToldApart) {
  // Two names with the same CRC-32 (over UTF-16LE), found by search.
  std::unordered_map<uint32_t, std::string> seen;
  std::string first, second;
  // The fixed seed gives the same names on each run. With 32-bit hashes, a collision becomes
  // likely after roughly 80,000 names.
  std::mt19937 rng(7);
  while (first.empty()) {
    std::string name(8, ' ');
    for (char& c : name)
      c = static_cast<char>('a' + rng() % 26);
    // emplace leaves an existing entry alone, so on a repeated hash the iterator still points to
    // the earlier name, which becomes the first of the pair.
    auto [it, added] = seen.emplace(TCRC32Hash::HashString(std::string_view(name)), name);
    if (!added)
      first = it->second, second = name;
  }
  TTestSettings s;
  // The collision is tried on the value name and on the section name; a lookup that compared
  // hashes alone would mix these three up. The fourth combination is never written and must give
  // the default.
  s.WriteString(first, first, "1");
  s.WriteString(first, second, "2");
  s.WriteString(second, first, "3");
  EXPECT_EQ(s.ReadString(first, first, ""), "1");
  EXPECT_EQ(s.ReadString(first, second, ""), "2");
  EXPECT_EQ(s.ReadString(second, first, ""), "3");
  EXPECT_EQ(s.ReadString(second, second, "none"), "none");
}

TEST(Settings, UpdateBracketsSaveOnceAndRefuseImbalance) {
  TTestSettings s;
  s.BeginUpdate();
  s.BeginUpdate();
  s.EndUpdate();
  // Two brackets are open and one is closed, so the save still has to wait for the outer one.
  EXPECT_EQ(s.saves, 0);
  s.EndUpdate();
  EXPECT_EQ(s.saves, 1);
  EXPECT_RAISES(s.EndUpdate(), ESettingsException, "Invalid Begin/End update sequence");
}

TEST(Settings, SerializedFormRoundTrips) {
  TTestSettings empty;
  TBinarySerializer justFalse;
  justFalse.WriteBoolean(false);
  EXPECT_EQ(empty.Serialize(), justFalse.AsRawByteString());

  TTestSettings s;
  // The names hold a two-byte and a four-byte UTF-8 sequence; the latter needs a surrogate pair in
  // UTF-16, so a conversion that handles single units would damage it.
  s.WriteString("S\xC3\xA9", "n\xF0\x9D\x84\x9E", "v1");
  s.WriteString("S\xC3\xA9", "empty", "");
  s.WriteInteger("T", "i", 3);
  s.DeleteSection("T");
  const std::string blob = s.Serialize();

  // Each section is a true flag, its name, the number of values and then name and text pairs; a
  // final false ends the list. T is expected with its one value although it was deleted above.
  TBinarySerializer expected;
  expected.WriteBoolean(true);
  expected.WriteString(std::string_view("S\xC3\xA9"));
  expected.WriteInteger(2);
  for (const char* t : {"n\xF0\x9D\x84\x9E", "v1", "empty", ""})
    expected.WriteString(std::string_view(t));
  expected.WriteBoolean(true);
  expected.WriteString(std::string_view("T"));
  expected.WriteInteger(1);
  expected.WriteString(std::string_view("i"));
  expected.WriteString(std::string_view("3"));
  expected.WriteBoolean(false);
  EXPECT_EQ(blob, expected.AsRawByteString());

  TTestSettings copy;
  copy.WriteString("old", "x", "1");
  copy.Deserialize(blob);
  EXPECT_FALSE(copy.SectionExists("old"));
  EXPECT_EQ(copy.ReadString("S\xC3\xA9", "n\xF0\x9D\x84\x9E", ""), "v1");
  EXPECT_FALSE(copy.SectionDirty("S\xC3\xA9"));
  EXPECT_EQ(copy.Serialize(), blob);

  // A truncated blob leaves the store as it was.
  EXPECT_THROW(copy.Deserialize(std::string_view(blob).substr(0, blob.size() - 3)), EReadException);
  // The stored empty text comes back instead of the default "x", so an empty value differs from a
  // missing one.
  EXPECT_EQ(copy.ReadString("S\xC3\xA9", "empty", "x"), "");
}

TEST(Settings, DirtyBlobsApplyDeleteAndRecreate) {
  TTestSettings s;
  s.WriteString("view", "a", "1");
  s.WriteString("keep", "k", "1");
  s.ClearDirty();

  TBinarySerializer w;
  w.WriteBoolean(true);
  w.WriteString(std::string_view("view"));
  // In the dirty form a count of -1 means that the section is deleted and no pairs follow. The
  // next entry then creates it again under the same name.
  w.WriteInteger(-1);  // delete
  w.WriteBoolean(true);
  w.WriteString(std::string_view("view"));
  w.WriteInteger(2);
  for (const char* t : {"b", "2", "c", "3"})
    w.WriteString(std::string_view(t));
  w.WriteBoolean(false);
  s.DeserializeDirty(w.AsRawByteString());
  EXPECT_EQ(s.saves, 1);
  // The deleted object comes before its replacement. Its old value "a" is not listed, and "keep"
  // is absent because the blob did not touch it.
  EXPECT_EQ(s.dirtyAtSave, (std::vector<std::string>{"-view", "view", "view/b", "view/c"}));
  EXPECT_EQ(s.ReadString("view", "a", "gone"), "gone");
  EXPECT_EQ(s.ReadString("view", "c", ""), "3");

  // Ends early: what was read stays in memory, nothing is saved.
  TBinarySerializer cut;
  cut.WriteBoolean(true);
  cut.WriteString(std::string_view("keep"));
  // Promises two values but supplies one and no closing flag, so the reader fails after the first
  // pair has been applied. Unlike Deserialize, this path does not restore the earlier state.
  cut.WriteInteger(2);
  cut.WriteString(std::string_view("k"));
  cut.WriteString(std::string_view("2"));
  EXPECT_THROW(s.DeserializeDirty(cut.AsRawByteString()), Exception);
  EXPECT_EQ(s.saves, 1);
  EXPECT_EQ(s.ReadString("keep", "k", ""), "2");
}

} // namespace settings_test
} // namespace
} // namespace qv
