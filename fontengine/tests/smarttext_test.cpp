// The smart text: the slash syntax in and out, insertion limits, the cursor
// actions, the selection and the clipboard.
#include "fontengine/shaping/smarttext.h"

#include <gtest/gtest.h>

#include <optional>

namespace qv::fontengine {
namespace {
namespace smarttext_test {

// Items as "a /b ? | _" (character, glyph, placeholder, line break, empty);
// characters outside ASCII as U+XXXX.
std::string Describe(const TSmartText& aText) {
  std::string out;
  for (int32_t i = 0; i < aText.Count(); ++i) {
    const TSmartChar& item = aText.Items(i);
    if (!out.empty())
      out += ' ';
    switch (item.CharType()) {
    case ctChar:
      // A blank is the separator in this output, so the character U+0020 has to be spelled out.
      // The characters '/' and '?' print as themselves, which makes a typed '?' look like a
      // placeholder.
      if (item.CodePoint() > 0x20 && item.CodePoint() < 0x7F)
        out += static_cast<char>(item.CodePoint());
      else {
        // Four digits are the minimum, not the limit: U+1F600 takes five. Eight digits, the prefix
        // and the end mark still fit in 16 bytes.
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", unsigned(item.CodePoint()));
        out += code;
      }
      break;
    case ctGlyph:
      out += "/" + item.GlyphName();
      break;
    case ctPlaceholder:
      out += "?";
      break;
    case ctNewline:
      out += "|";
      break;
    case ctEmpty:
      out += "_";
      break;
    }
  }
  return out;
}

// Keeps the text in an optional, so a clipboard that was never filled differs from one holding an
// empty text. TSmartText gets only a pointer to it, so it is declared before the text that uses
// it.
class TFakeClipboard : public TSmartTextClipboard {
public:
  bool HasText() const override { return fText.has_value(); }
  std::string GetText() const override { return fText.value_or(""); }
  void SetText(const std::string& aText) override { fText = aText; }
  std::optional<std::string> fText;
};

TEST(SmartText, SlashSyntax) {
  struct TCase {
    const char* Text;
    const char* Items;
  };
  // A slash starts a glyph name, which ends at the next slash, blank, backslash, line break or
  // character outside ASCII. The blank or backslash that ends a name is swallowed, so of the two
  // blanks in "/b  c" only the second becomes an item. A question mark means a placeholder only
  // right after the slash; in "/a?b" it belongs to the name. A slash without a name stays a
  // character, and tabs are dropped.
  const TCase cases[] = {
      {"a/b/c", "a /b /c"},
      {"a//b", "a / b"},
      {"x/?", "x ?"},
      {"a/", "a /"},
      {"//", "/"},
      {"/?/?", "? ?"},
      {"/a?b", "/a?b"},
      {"/b c", "/b c"},
      {"/b\\c", "/b c"},
      {"/b  c", "/b U+0020 c"},
      {"a\r\nb\tc", "a | b c"},
      {"/\n", "/ |"},
      {"/ab\nc", "/ab | c"},
      {"/a\xC3\xA9", "/a U+00E9"},
      {"/\tx", "/ x"},
      {"/ x", "/ x"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "U+20AC U+1F600"},
      {"", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TSmartText text;
    int32_t changes = 0;
    text.OnChange = [&](TSmartText& aSender) {
      EXPECT_EQ(&aSender, &text);
      ++changes;
    };
    text.AddText(c.Text);
    EXPECT_EQ(Describe(text), c.Items);
    // One call reports one change however many items it adds, and an empty text reports one too.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(text.Current(), text.Count());
  }
}

TEST(SmartText, RangeTextReadsBackAsTheSameItems) {
  TSmartText text;
  text.AddText("a//b");
  text.AddNewline();
  text.AddPlaceholder();
  text.AddGlyph("uni0627.fina", true);
  text.AddChar(0x1F600, true);
  text.AddGlyph("f_i", true);
  text.AddChar(' ', true);
  text.AddGlyph("x", true);
  // A line break is written as CR and LF, a slash character as two slashes. The blank before "/x"
  // is the character item added above, not a separator put in by the writer.
  EXPECT_EQ(text.Text(), "a//b\r\n/?/uni0627.fina\xF0\x9F\x98\x80/f_i /x");
  // No terminating zero character.
  EXPECT_EQ(text.Text().find('\0'), std::string::npos);
  EXPECT_EQ(text.RangeText(2, 4), "b\r\n");
  // Positions outside the text are cut to it: -3 becomes 0, and 99 below becomes the count, 10.
  EXPECT_EQ(text.RangeText(-3, 1), "a");
  EXPECT_EQ(text.RangeText(9, 99), "/x");
  text.SetSelStart(2);
  // The item for 'b' becomes empty but keeps its place, so the range 0 to 4 still reaches the line
  // break and 'b' just writes nothing.
  text.ClearCurrentChar();
  EXPECT_EQ(text.RangeText(0, 4), "a//\r\n");

  TSmartText back;
  back.AddText("a//b\r\n/?/uni0627.fina\xF0\x9F\x98\x80/f_i/x");
  EXPECT_EQ(Describe(back), "a / b | ? /uni0627.fina U+1F600 /f_i /x");
  // A blank character after a glyph item reads back as the name's end only.
  TSmartText blank;
  // The range holds three items, the glyph f_i, the blank and the glyph x, but only two come back.
  blank.AddText(text.RangeText(7, 10));
  EXPECT_EQ(Describe(blank), "/f_i /x");
}

TEST(SmartText, InsertionsAtTheCursorOverTheSelectionAndAtTheLimit) {
  TSmartText text;
  int32_t changes = 0;
  text.OnChange = [&](TSmartText&) { ++changes; };
  text.AddText("abcd");
  // SetSelStart also collapses the selection to the new position, so the end has to be set after
  // it. The selection covers the items from 1 up to but not including 3, here b and c.
  text.SetSelStart(1);
  text.SetSelEnd(3);
  EXPECT_TRUE(text.HasSelection());
  // Typing over a selection replaces it.
  ASSERT_NE(text.AddChar('x', true), nullptr);
  EXPECT_EQ(Describe(text), "a x d");
  EXPECT_EQ(text.SelStart(), 2);
  EXPECT_EQ(text.SelEnd(), 2);
  // Without aMakeCurrent the cursor stays on the new item.
  TSmartChar* g = text.AddCharacter(0, "g", false);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->CharType(), ctGlyph);
  EXPECT_EQ(g->CodePoint(), -1);
  EXPECT_EQ(text.CurrentChar(), g);
  EXPECT_EQ(text.AddCharacter(0x41, "A", true)->CharType(), ctChar);
  EXPECT_EQ(Describe(text), "a x A /g d");

  TSmartText full;
  for (int32_t i = 0; i < TSmartText::kMaxItems; ++i)
    ASSERT_NE(full.AddChar('a' + i % 26, true), nullptr);
  // At the limit an insertion returns null, and AddText drops its text without an error. The count
  // and the cursor stay where they are.
  EXPECT_EQ(full.AddChar('z', true), nullptr);
  EXPECT_EQ(full.AddNewline(), nullptr);
  full.AddText("more");
  EXPECT_EQ(full.Count(), TSmartText::kMaxItems);
  EXPECT_EQ(full.Current(), TSmartText::kMaxItems);
  // With a selection the insertion deletes it first and has room again.
  full.SetSelStart(0);
  full.SetSelCount(2);
  ASSERT_NE(full.AddChar('z', true), nullptr);
  // Two items go and one comes, so the text ends one below the limit.
  EXPECT_EQ(full.Count(), TSmartText::kMaxItems - 1);
  EXPECT_EQ(Describe(full).substr(0, 5), "z c d");
}

TEST(SmartText, CursorActions) {
  // Items: a b | c d ? (positions 0..5, end 6).
  struct TCase {
    TCursorAction Action;
    bool Selection;
    // The start is the fixed side and the end is the side that moves. When an action extends the
    // selection only the end changes; otherwise both take the new position.
    int32_t Start, End;        // before
    int32_t NewStart, NewEnd;  // after
    bool Result;
  };
  // The break at index 2 splits the lines, so the beginning of the second line is 3 and the end of
  // the first is 2. Without extending, caLeft steps from the moving end: 1..4 becomes 3, not 1.
  // The two Char actions skip items that are no characters, so from c at 3 the step left passes
  // the break and lands on b at 1. caSelectNone goes to 0 and does not stay at the old cursor.
  const TCase cases[] = {
      {caBOL, false, 1, 1, 0, 0, true},       {caBOL, false, 0, 0, 0, 0, false},
      {caBOL, false, 5, 5, 3, 3, true},       {caBOL, false, 3, 3, 3, 3, false},
      {caEOL, false, 0, 0, 2, 2, true},       {caEOL, false, 4, 4, 6, 6, true},
      {caEOL, true, 4, 4, 4, 6, true},        {caHome, false, 4, 4, 0, 0, true},
      {caUp, true, 4, 4, 4, 0, true},         {caEnd, false, 1, 1, 6, 6, true},
      {caDown, false, 6, 6, 6, 6, false},     {caLeft, false, 0, 0, 0, 0, false},
      {caRight, false, 6, 6, 6, 6, false},    {caLeft, false, 1, 4, 3, 3, true},
      {caRight, true, 1, 4, 1, 5, true},      {caLeftChar, false, 3, 3, 1, 1, true},
      {caLeftChar, false, 0, 0, 0, 0, false}, {caRightChar, false, 1, 1, 3, 3, true},
      {caRightChar, false, 4, 4, 4, 4, false},  // the placeholder is no character
      {caRightChar, false, 6, 6, 0, 0, true},   // not on an item
      {caLeftChar, true, 6, 6, 6, 0, true},
      {caSelectAll, false, 2, 2, 0, 6, true}, {caSelectNone, false, 1, 4, 0, 0, true},
      {caSelectNone, false, 0, 0, 0, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "action " << c.Action << " from " << c.Start << ".." << c.End);
    TSmartText text;
    text.AddText("ab\ncd/?");
    text.SetSelStart(c.Start);
    text.SetSelEnd(c.End);
    int32_t changes = 0;
    // Attached only after the setup, so that AddText and the selection calls above are not
    // counted. An action that returns false must not report a change either.
    text.OnChange = [&](TSmartText&) { ++changes; };
    EXPECT_EQ(text.ChangeCurrent(c.Action, c.Selection), c.Result);
    EXPECT_EQ(text.SelStart(), c.NewStart);
    EXPECT_EQ(text.SelEnd(), c.NewEnd);
    EXPECT_EQ(changes, c.Result ? 1 : 0);
    EXPECT_EQ(text.Count(), 6);
  }

  TSmartText text;
  text.AddText("abcdef");
  text.SetSelStart(0);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(text.ChangeCurrent(caRight, true));
  EXPECT_EQ(text.SelCount(), 3);
  std::string flags;
  for (int32_t i = 0; i < text.Count(); ++i)
    flags += text.Items(i).InSelection() ? '1' : '0';
  // The end position itself is not part of the selection: 0..3 marks items 0, 1 and 2.
  EXPECT_EQ(flags, "111000");
  EXPECT_TRUE(text.ChangeCurrent(caLeft, false));
  EXPECT_FALSE(text.HasSelection());
  EXPECT_EQ(text.Current(), 2);
  EXPECT_FALSE(text.Items(0).InSelection());
}

TEST(SmartText, DeletingCuttingCopyingAndPasting) {
  TFakeClipboard clipboard;
  TSmartText text(&clipboard);
  text.AddText("ab/gc");
  EXPECT_EQ(Describe(text), "a b /gc");
  // Nothing to copy, nothing on the clipboard.
  EXPECT_FALSE(text.ChangeCurrent(caCopy, false));
  EXPECT_FALSE(text.ChangeCurrent(caCut, false));
  EXPECT_FALSE(text.ChangeCurrent(caPaste, false));
  EXPECT_FALSE(clipboard.HasText());

  text.SetSelStart(3);
  // The selection runs backwards here, from 3 to 1, yet the copied text is in item order.
  text.SetSelEnd(1);
  EXPECT_TRUE(text.ChangeCurrent(caCopy, false));
  EXPECT_EQ(clipboard.GetText(), "b/gc");
  EXPECT_EQ(text.Count(), 3);
  // Copying has left the selection in place, so the cut works on the same two items.
  EXPECT_TRUE(text.ChangeCurrent(caCut, false));
  EXPECT_EQ(Describe(text), "a");
  EXPECT_EQ(text.Current(), 1);
  // Pasted text goes through the slash syntax again, so "/gc" returns as one glyph item and not as
  // three characters.
  EXPECT_TRUE(text.ChangeCurrent(caPaste, false));
  EXPECT_EQ(Describe(text), "a b /gc");
  EXPECT_EQ(text.Current(), 3);
  // Pasting over a selection replaces it.
  text.SetSelStart(0);
  text.SetSelCount(1);
  EXPECT_TRUE(text.ChangeCurrent(caPaste, false));
  EXPECT_EQ(Describe(text), "b /gc b /gc");

  // The paste left the cursor at 2, behind the first /gc, so caBack removes that glyph. caDelete
  // then removes the item at the cursor, the second b.
  EXPECT_TRUE(text.ChangeCurrent(caBack, false));
  EXPECT_EQ(Describe(text), "b b /gc");
  EXPECT_EQ(text.Current(), 1);
  EXPECT_TRUE(text.ChangeCurrent(caDelete, false));
  EXPECT_EQ(Describe(text), "b /gc");
  text.SetSelStart(0);
  // Nothing stands before position 0 or at the end position, so both actions report that nothing
  // was done.
  EXPECT_FALSE(text.ChangeCurrent(caBack, false));
  text.SetSelStart(2);
  EXPECT_FALSE(text.ChangeCurrent(caDelete, false));
  text.SetSelStart(0);
  text.SetSelCount(5);
  EXPECT_EQ(text.SelEnd(), 2);
  EXPECT_TRUE(text.ChangeCurrent(caDelete, false));
  EXPECT_EQ(text.Count(), 0);

  TSmartText none;
  none.AddText("ab");
  none.SetSelStart(0);
  none.SetSelCount(2);
  // Without a clipboard all three actions fail even with a selection. The cut must not delete what
  // it could not store.
  EXPECT_FALSE(none.ChangeCurrent(caCopy, false));
  EXPECT_FALSE(none.ChangeCurrent(caCut, false));
  EXPECT_FALSE(none.ChangeCurrent(caPaste, false));
  EXPECT_EQ(none.Count(), 2);
}

TEST(SmartText, ItemsAndTheCurrentItem) {
  TSmartText text;
  text.AddText("ab");
  text.SetSelStart(-5);
  EXPECT_EQ(text.SelStart(), 0);
  text.SetSelEnd(99);
  EXPECT_EQ(text.SelEnd(), 2);
  // The end of the selection is the current position, and position 2 lies behind the last item, so
  // there is no current item.
  EXPECT_EQ(text.CurrentChar(), nullptr);
  text.SetCurrentChar(&text.Items(1));
  EXPECT_EQ(text.Current(), 1);
  EXPECT_FALSE(text.HasSelection());
  text.SetCurrentChar(nullptr);
  EXPECT_EQ(text.Current(), 0);
  EXPECT_THROW(text.Items(2), EArgumentOutOfRangeException);

  text.SetCurrent(1);
  // With a negative code the name makes a glyph; with a real code the item is a character although
  // a name is given. An existing item is changed in place.
  text.SetCurrentCharEx(-1, "b.alt");
  EXPECT_EQ(Describe(text), "a /b.alt");
  text.SetCurrentCharEx(0x63, "c");
  EXPECT_EQ(Describe(text), "a c");
  text.SetCurrent(2);
  // At the end position there is no item to change, so one is added, and the cursor stays on it at
  // 2 instead of moving behind it.
  text.SetCurrentCharEx(0x64, "d");
  EXPECT_EQ(Describe(text), "a c d");
  EXPECT_EQ(text.Current(), 2);
  text.ClearCurrentChar();
  EXPECT_EQ(Describe(text), "a c _");
  EXPECT_FALSE(text.Items(2).IsCharacter());

  struct TCase {
    const char* Text;
    int32_t UCS4;
  };
  // A line break reads as carriage return, 13, also when it came in as a line feed. Placeholders
  // and glyphs have no character of their own and give a question mark.
  const TCase cases[] = {{"x", 'x'}, {"\n", 13}, {"/?", '?'}, {"/g", '?'}};
  for (const TCase& c : cases) {
    TSmartText one;
    one.AddText(c.Text);
    EXPECT_EQ(one.Items(0).AsUCS4(), c.UCS4) << c.Text;
  }
  TSmartChar item(ctChar, 'a', "");
  item.Update(-1, "g");
  EXPECT_EQ(item.CharType(), ctGlyph);
  // Without a name even code 0 makes a character item, while AddCharacter with 0 and a name makes
  // a glyph.
  item.Update(0, "");
  EXPECT_EQ(item.CharType(), ctChar);
  EXPECT_TRUE(item.IsCharacter());
  item.Clear();
  EXPECT_EQ(item.CharType(), ctEmpty);
}

} // namespace smarttext_test
} // namespace
} // namespace qv::fontengine
