// Character selections typed as text: the grammar in each display mode, its
// error texts, and the list operations.
#include "fontengine/base/characterselection.h"
#include "fontengine/base/glyphnames.h"

#include <gtest/gtest.h>

namespace {
namespace characterselection_test {

using namespace qv;
using namespace qv::fontengine;

// Restores the process-wide display mode.
class DisplayMode {
public:
  // Saves the current mode before changing it, so nested instances unwind correctly when destroyed
  // in reverse order.
  explicit DisplayMode(uint8_t aMode) : fSaved(HexDisplayMode()) { SetHexDisplayMode(aMode); }
  ~DisplayMode() { SetHexDisplayMode(fSaved); }

private:
  uint8_t fSaved;
};

TEST(CharacterSelection, AcceptsValuesAndRanges) {
  struct Case {
    uint8_t Mode;
    const char* Text;
    std::vector<int32_t> Values;
  };
  const Case cases[] = {
      {1, "$41-$43, $61", {0x41, 0x42, 0x43, 0x61}},
      {1, "41-43, 61", {41, 42, 43, 61}},
      {1, "  0x41 $42  65 ", {0x41, 0x42, 65}},
      {1, "$41 - $43", {}},  // a range needs its dash right after the start
      {0, "$41-$42,0x61", {0x41, 0x42, 0x61}},
      {2, "0x10FFFF", {0x10FFFF}},
      {3, "41-43,61", {0x41, 0x42, 0x43, 0x61}},
      {3, "1F600", {0x1F600}},
      {1, "$41-$41", {0x41}},
      {1, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // The mode must be in force before parsing, since it decides how bare digits are read: 41 is
    // decimal in mode 1 but 0x41 in mode 3. It is restored at the end of each pass.
    DisplayMode mode(c.Mode);
    TCharacterSelection s;
    const bool ok = s.TryAssignCharactersEx(c.Text);
    // Exactly one row is expected to fail. Wrapping the text in a string_view compares characters
    // rather than pointers. Empty text counts as success with no values.
    EXPECT_EQ(ok, std::string_view(c.Text) != "$41 - $43");
    if (ok) {
      EXPECT_EQ(s.Values(), c.Values);
    }
  }
}

TEST(CharacterSelection, RefusesMalformedTextWithItsReason) {
  struct Case {
    const char* Text;
    const char* Message;
    std::vector<int32_t> Kept;
  };
  const Case cases[] = {
      {"41-", "Unexpected content [41-].", {}},
      {"$50-$40", "Invalid end of range [$50-$40].", {}},
      {"50-40", "Invalid end of range [50-40].", {}},
      {"41,", "Unexpected end of content [41,].", {41}},
      {"41, 42-43 ,", "Unexpected end of content [42-43 ,].", {41, 42, 43}},
      {"$110000", "Invalid code-point [$110000].", {}},
      {"$D800", "Invalid code-point [$D800].", {}},
      {"41;42", "Unexpected character [;] near [41;42].", {}},
      {"41, x", "Unexpected character [x] near [x].", {41}},
      {"41-$zz", "Unexpected character [z] near [41-$zz].", {}},
      {"12345678901234567890,", "Unexpected character [,] near [1234567890123456].", {}},
      {"40, \xE2\x82\xAC", "Unexpected character [\xE2\x82\xAC] near [\xE2\x82\xAC].", {40}},
  };
  DisplayMode mode(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TCharacterSelection s;
    try {
      s.AssignCharactersEx(c.Text);
      // Without this, a text that parsed without throwing could still pass the check on the kept
      // values.
      ADD_FAILURE() << "accepted";
    } catch (const ECharacterSelectionException& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // Values completed before the error stay in the selection: "41, x" keeps 41. A range is added
    // only once its end is valid, so "41-$zz" keeps nothing.
    EXPECT_EQ(s.Values(), c.Kept);
    EXPECT_FALSE(s.TryAssignCharactersEx(c.Text));
  }
}

TEST(CharacterSelection, ListOperations) {
  DisplayMode mode(1);
  TCharacterSelection s;
  s.AssignCharactersEx("$45, $41-$43, $45, $41");
  EXPECT_EQ(s.ToStringEx(false), "$45, $41-$43, $45, $41");
  // Six values go in, and the second $45 and second $41 are dropped. The first occurrences keep
  // their order, so 0x45 still leads.
  EXPECT_EQ(s.RemoveDuplicates(), 2);
  EXPECT_EQ(s.Values(), (std::vector<int32_t>{0x45, 0x41, 0x42, 0x43}));
  // Passing true lists the values in ascending order, which lets 0x41 to 0x43 join into one range
  // ahead of $45.
  EXPECT_EQ(s.ToStringEx(true), "$41-$43, $45");
  s.Add(0x41);
  s.Add(0x41);
  EXPECT_EQ(s.SortAndRemoveDuplicates(), 2);
  EXPECT_EQ(s.Values(), (std::vector<int32_t>{0x41, 0x42, 0x43, 0x45}));

  TCharacterSelection other;
  other.AssignCharactersEx("$45, $43, $42, $41");
  // The same values in reverse order still match, so the comparison ignores order; one extra value
  // is enough to break it.
  EXPECT_TRUE(s.MatchesEx(other));
  other.Add(0x46);
  EXPECT_FALSE(s.MatchesEx(other));

  // Takes the characters themselves rather than code-point notation. The UTF-8 is decoded, so
  // three bytes become 0x20AC and four become 0x1F600, and with false the space and tab are left
  // out.
  s.AssignStringEx("A b\xE2\x82\xAC\t\xF0\x9F\x98\x80", false);
  EXPECT_EQ(s.Values(), (std::vector<int32_t>{0x41, 0x62, 0x20AC, 0x1F600}));
  // Nested inside the mode 1 guard, so it goes first at scope end and puts mode 1 back before the
  // outer guard restores the original. Mode 0 prints plain decimal: 0x41 becomes 65.
  DisplayMode decimal(0);
  EXPECT_EQ(s.ToStringEx(true), "65, 98, 8364, 128512");
}

} // namespace characterselection_test
} // namespace
