// The preview-text and sample-text lists: their stored record, byte for
// byte against an encoder written here in Python from the record's layout,
// its Base64 lines in the settings, reading damaged, foreign and older
// values, the current entry, and the built-in texts.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/glyphwarden/previews.h"
#include "desktop/fontlist/glyphwarden/samples.h"

#include "foundation/rtl/unicode.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/serialization.h"
#include "memory_settings.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace qv::desktop {
namespace {
namespace textlists_test {

using ::qv::testing::MemorySettingsFeature;

// The record and its settings text, from the record's layout alone: a JSON
// list [title, text] of items (or null for the built-in preview texts),
// the item index, the current text and title.
constexpr const char* kPythonEncoder = R"PY(
import base64, json, struct, sys
def i(v): return b'i' + struct.pack('<i', v) + b'|'
def U(s):
    b = s.encode('utf-16-le', 'surrogatepass')
    return b'U' + struct.pack('<I', len(b)) + b + b'|'
d = json.loads(sys.argv[1])
items = d['items']
if items is None:
    items = [['Font name', '{Font_Name}'],
             ['Characters in font', '{Font_Chars} characters in {Font_Name}'],
             ['Digits', '0123456789'],
             ['Alphabet (uppercase)', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'],
             ['Alphabet (lowercase)', 'abcdefghijklmnopqrstuvwxyz'],
             ['Alphabet up and low', 'AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz']]
    d['text'], d['title'] = items[0][1], items[0][0]
items = [[t, x[:2048]] for t, x in items]
record = i(2) + i(0) + i(len(items)) + b''.join(U(t) + U(x) for t, x in items) \
    + i(d['index']) + U(d['text']) + U(d['title'])
b64 = base64.b64encode(record).decode('ascii')
sys.stdout.write('\r\n'.join(b64[k:k + 76] for k in range(0, len(b64), 76)))
)PY";

// A JSON string of UTF-8 text, every character outside ASCII escaped.
std::string Json(std::string_view aText) {
  std::string json = "\"";
  for (const char16_t c : Utf8ToUtf16(aText)) {
    // Quote and backslash are printable but would end or alter the JSON string, so they are
    // escaped like the rest.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      json.push_back(static_cast<char>(c));
    } else {
      // An escape takes six characters and the terminating null, which fits in 8.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      json += escaped;
    }
  }
  return json + "\"";
}

std::string PythonSettingsText(const std::string& aJson) {
  // Starts at a failing value, so a run that never sets the code cannot pass for a success.
  int exitCode = -1;
  const std::string text = qv::testing::RunProgram({"python3", "-c", kPythonEncoder, aJson}, &exitCode);
  EXPECT_EQ(exitCode, 0) << text;
  return text;
}

// Gives each test its own empty settings, connected to the in-memory feature through the same Load
// call that takes a client interface.
class TextListsTest : public ::testing::Test {
protected:
  void SetUp() override { fSettings.Load(&fFeature); }
  // Disconnects while the feature still exists.
  void TearDown() override { fSettings.Unload(); }

  // Declared before the settings that hold on to it, so it is destroyed after them.
  MemorySettingsFeature fFeature;
  TGlyphwardenSettings fSettings;
};

TEST_F(TextListsTest, StoredPreviewsEqualThePythonEncoding) {
  TPreviewList defaults;
  defaults.LoadFromSettings(fSettings, TPreviewList::kSection);  // nothing stored: the built-in texts
  defaults.SaveToSettings(fSettings, TPreviewList::kSection);
  const std::string stored = fSettings.ReadString("previews", "data2", "");
  // With null items the script fills in the six built-in texts itself and takes the current title
  // and text from the first, so both sides build the defaults independently.
  EXPECT_EQ(stored, PythonSettingsText(R"({"items": null, "index": 0})"));
  EXPECT_NE(stored.find("\r\n"), std::string::npos);  // several lines of 76

  // Own texts: other scripts, a pair of surrogates, a text beyond the
  // limit, and a typed current text that is none of the items.
  TPreviewList own;
  own.Add("Grüße", "Aa 一 😀 {Font_Name}");
  // Longer than the 2048 characters an item's text may have in the record.
  own.Add("Long", std::string(3000, 'x'));
  own.Add("", "");
  own.SetItemIndex(-1);
  own.SetCurrentTitle("Typed");
  own.SetCurrentText("typed 𝄞 text");
  own.SaveToSettings(fSettings, TPreviewList::kSection);
  // The script gets all 3000 characters and cuts them itself, so equality shows that saving has
  // already shortened the text, not just the later reading.
  const std::string json = "{\"items\": [[" + Json("Grüße") + ", " + Json("Aa 一 😀 {Font_Name}") +
                           "], [\"Long\", \"" + std::string(3000, 'x') + "\"], [\"\", \"\"]], \"index\": -1, " +
                           "\"text\": " + Json("typed 𝄞 text") + ", \"title\": \"Typed\"}";
  EXPECT_EQ(fSettings.ReadString("previews", "data2", ""), PythonSettingsText(json));

  // And back, through the settings.
  TPreviewList read;
  read.LoadFromSettings(fSettings, TPreviewList::kSection);
  // Stops here on a wrong count, because the lines below index the items.
  ASSERT_EQ(read.Count(), 3);
  EXPECT_EQ(read.GetPreviewObject(0).Title(), "Grüße");
  EXPECT_EQ(read.GetPreviewObject(0).Text(), "Aa 一 😀 {Font_Name}");
  EXPECT_EQ(read.GetPreviewObject(1).Text(), std::string(2048, 'x'));
  EXPECT_EQ(read.ItemIndex(), -1);
  EXPECT_EQ(read.CurrentText(), "typed 𝄞 text");
  EXPECT_EQ(read.CurrentTitle(), "Typed");
}

// A record written here field by field.
std::string Record(std::int32_t aVersion, const std::vector<std::pair<std::string, std::string>>& aItems,
                   std::int32_t aIndex, const std::string& aText, const std::string& aTitle) {
  // Follows the same field order as the script: version, a zero, the item count, the items, the
  // index. Within an item the title comes before the text, but the current entry at the end is
  // stored text first and title second; swapping them would still give a readable record.
  TBinarySerializer w;
  w.WriteInteger(aVersion);
  w.WriteInteger(0);
  w.WriteInteger(static_cast<std::int32_t>(aItems.size()));
  for (const auto& [title, text] : aItems) {
    w.WriteString(title);
    w.WriteString(text);
  }
  w.WriteInteger(aIndex);
  w.WriteString(aText);
  w.WriteString(aTitle);
  return w.AsRawByteString();
}

TEST_F(TextListsTest, ReadingKeepsWhatFitsAndFallsBackOnDamage) {
  const std::vector<std::pair<std::string, std::string>> three = {{"A", "a"}, {"B", "b"}, {"C", "c"}};
  const std::string good = Record(2, three, 1, "b", "B");
  std::string wrongLetter = good;
  // The first byte is the type letter of the version, so the reader meets a string where it
  // expects an integer.
  wrongLetter[0] = 'U';
  std::string hugeCount = good;
  // An integer takes six bytes: letter, four bytes with the lowest first, terminator. The count is
  // the third, so its letter is at 12 and its value at 13 to 16. Changing byte 16 turns 3 into
  // 0x7F000003, far more items than the bytes can hold.
  hugeCount[12 + 4] = '\x7f';  // the count's high byte
  // Three outcomes are told apart. An index that fits no item becomes -1 while items and typed
  // text stay. Damaged bytes bring back the six built-in texts with the first one current. An
  // intact record of version 3 leaves the list empty. One-letter strings take 8 bytes and the
  // items start at 18, so a cut at 40 falls inside the title "B", after its length and half of its
  // letter. In the long text case the stored empty title and text win over those of item 0.
  const struct {
    const char* what;
    std::string bytes;
    int count, index;
    std::string title, text;
  } cases[] = {
      {"a good record", good, 3, 1, "B", "b"},
      {"index beyond the items", Record(2, three, 5, "typed", "Mine"), 3, -1, "Mine", "typed"},
      {"index below -1", Record(2, three, -7, "typed", "Mine"), 3, -1, "Mine", "typed"},
      {"long text", Record(2, {{"L", std::string(3000, 'y')}}, 0, "", ""), 1, 0, "", ""},
      {"empty", "", 6, 0, "Font name", "{Font_Name}"},
      {"cut in an item", good.substr(0, 40), 6, 0, "Font name", "{Font_Name}"},
      {"cut before the current title", good.substr(0, good.size() - 3), 6, 0, "Font name", "{Font_Name}"},
      {"missing terminator", good.substr(0, good.size() - 1) + "x", 6, 0, "Font name", "{Font_Name}"},
      {"wrong type letter", wrongLetter, 6, 0, "Font name", "{Font_Name}"},
      {"count beyond the bytes", hugeCount, 6, 0, "Font name", "{Font_Name}"},
      {"version 3", Record(3, three, 1, "b", "B"), 0, -1, "", ""},
  };
  for (const auto& c : cases) {
    // A new list for each case, so no result carries over from the one before.
    TPreviewList list;
    list.DeSerialize2(c.bytes);
    EXPECT_EQ(list.Count(), c.count) << c.what;
    EXPECT_EQ(list.ItemIndex(), c.index) << c.what;
    EXPECT_EQ(list.CurrentTitle(), c.title) << c.what;
    EXPECT_EQ(list.CurrentText(), c.text) << c.what;
  }
  TPreviewList cut;
  cut.DeSerialize2(Record(2, {{"L", std::string(3000, 'y')}}, 0, "", ""));
  EXPECT_EQ(cut.GetPreviewObject(0).Text(), std::string(2048, 'y'));
  // A damaged preview record is reported to the error service.
  TPreviewList damaged;
  damaged.DeSerialize2(good.substr(0, 40));
  const auto info = TExceptionHandler::InfoItems();
  // The entry carries the name without the 2, although DeSerialize2 was called. Other entries may
  // be present, so the whole list is searched.
  EXPECT_TRUE(std::any_of(info.begin(), info.end(), [](const auto& i) { return i.fName == "TPreviewList.DeSerialize"; }));
}

TEST_F(TextListsTest, TheOlderValueIsReadOnlyWithoutData2) {
  // The older value: the record's bytes as characters of a settings string.
  const std::string record = Record(2, {{"Old", "old text"}}, 0, "old text", "Old");
  std::u16string asText;
  // Each byte becomes one character from 0 to 255. Without the unsigned cast a byte of 0x80 or
  // more could be sign-extended, making 0xFF into 0xFFFF.
  for (const char byte : record)
    asText.push_back(static_cast<unsigned char>(byte));
  // Stored under "data"; the current format uses "data2", which does not exist yet, so the load
  // below falls back to this value.
  fSettings.WriteString("samples", "data", Utf16ToUtf8(asText));
  TSampleList samples;
  samples.LoadFromSettings(fSettings, TSampleList::kSection);
  ASSERT_EQ(samples.Count(), 1);
  EXPECT_EQ(samples.GetTextSample(0).Title(), "Old");

  TSampleList fresh;
  fresh.RestoreDefaults();
  fresh.SaveToSettings(fSettings, TSampleList::kSection);
  // Once the new value is saved it wins over the old one. The list still holds "Old" from the
  // first load, so a count of 7 and not 8 also shows that loading replaces the items.
  samples.LoadFromSettings(fSettings, TSampleList::kSection);
  EXPECT_EQ(samples.Count(), 7);
}

TEST(TextLists, CurrentEntryMovesAndAssignCopies) {
  TPreviewList list;
  list.RestoreDefaults();
  EXPECT_EQ(list.ItemIndex(), 0);
  // The current index follows the moved entry, so the same text stays current at its new place.
  list.MoveEx(0, 2);
  EXPECT_EQ(list.ItemIndex(), 2);
  EXPECT_EQ(list.GetPreviewObject(2).Title(), "Font name");
  EXPECT_EQ(list.CurrentTitle(), "Font name");
  list.MoveEx(3, 0);  // not the current one
  EXPECT_EQ(list.ItemIndex(), 2);
  // Six entries have the indexes 0 to 5, so 6 selects none. The current title survives, as with a
  // typed text.
  list.SetItemIndex(6);
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_EQ(list.CurrentTitle(), "Font name");

  TPreviewList copy;
  // An entry that Assign has to remove.
  copy.Add("gone", "gone");
  copy.Assign(list);
  // Comparing the serialized forms covers items, index and current texts at once.
  EXPECT_EQ(copy.Serialize2(), list.Serialize2());
  // The copy has its own entries; shared ones would change the source list too.
  copy.GetPreviewObject(0).SetTitle("changed");
  EXPECT_NE(list.GetPreviewObject(0).Title(), "changed");
}

TEST(TextLists, BuiltInSampleTexts) {
  TSampleList samples;
  // A new list stays empty with nothing selected until defaults are restored or a record is read.
  EXPECT_EQ(samples.ItemIndex(), -1);
  EXPECT_EQ(samples.Count(), 0);
  samples.RestoreDefaults();
  ASSERT_EQ(samples.Count(), 7);
  const char* titles[] = {"Pangrams", "ASCII Character Set", "Latin Extended A", "Greek", "Geometric Shapes",
                          "From Any to Zanily", "Lorem Ipsum"};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(samples.GetTextSample(i).Title(), titles[i]);
  // Lengths below are in UTF-16 units, one for each of the characters counted; the UTF-8 text
  // would count bytes.
  const auto text = [&](int i) { return Utf8ToUtf16(samples.GetTextSample(i).Text()); };
  const std::u16string pangrams = text(0);
  EXPECT_EQ(std::count(pangrams.begin(), pangrams.end(), u'\n'), 4);
  const std::u16string ascii = text(1);
  // The printable characters from '!' to '~' are 94, and three line breaks add two units each, 100
  // in all.
  EXPECT_EQ(ascii.size(), 94u + 3 * 2);
  // The first break follows '/', which is 0x2F - 0x21 = 14 places after '!'.
  EXPECT_EQ(ascii.substr(14, 3), u"/\r\n");
  EXPECT_EQ(ascii.back(), u'~');
  EXPECT_EQ(text(2).size(), 128u);
  // U+037E comes first, then the 75 code points from U+0384 to U+03CE without the three unassigned
  // ones, 73 in all. U+03A2 is one of those gaps.
  EXPECT_EQ(text(3).size(), 1u + (0x03CE - 0x0384 + 1) - 3);
  EXPECT_EQ(text(3).find(u'\u03A2'), std::u16string::npos);
  EXPECT_EQ(text(3).front(), u'\u037E');
  // Both ends of the range belong to it, which gives 71 characters.
  EXPECT_EQ(text(4).size(), 0x25E6u - 0x25A0 + 1);
  // The two blanks between the words are part of the text and must not be collapsed.
  EXPECT_NE(samples.GetTextSample(5).Text().find("Klutzy  Libations"), std::string::npos);
  EXPECT_EQ(text(6).size(), 446u);
  // Restoring the defaults also makes the first entry current.
  EXPECT_EQ(samples.CurrentTitle(), "Pangrams");

  // A list of the other target has no built-in texts.
  TSampleList other(atOther);
  other.RestoreDefaults();
  EXPECT_EQ(other.Count(), 0);
}

} // namespace textlists_test
} // namespace
} // namespace qv::desktop
