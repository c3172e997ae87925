/*
 * Keeps an editable line of characters, named glyphs, newlines and placeholders, with a cursor and
 * selection, and converts it to and from slash-notated text. The text owns its items through
 * fItems; fSelStart is the selection's anchor and fSelEnd its moving end, which is also the
 * cursor. Additions pass through Insert, which first removes a selected range, while ChangeCurrent
 * handles cursor, clipboard and delete actions. Code that alters fItems or the selection must
 * refresh the per-item flags with UpdateSelection before Changed runs the OnChange handler, so
 * that the handler sees matching state. ForceCharacter ties the text to shaping by replacing one
 * item with the glyphs shaped from it.
 */
#include "fontengine/shaping/smarttext.h"

#include "fontengine/model/glyphcontainer.h"
#include "fontengine/shaping/glyphrun.h"

#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <cstdlib>

namespace qv::fontengine {

// --- Items ---------------------------------------------------------------------------------------------------

TSmartChar::TSmartChar(TCharType aCharType, int32_t aCodePoint, std::string aGlyphName)
    : fCharType(aCharType), fCodePoint(aCodePoint), fGlyphName(std::move(aGlyphName)) {}

// Glyph, placeholder and empty items have no code of their own to report, so they come out as '?'.
int32_t TSmartChar::AsUCS4() const {
  switch (fCharType) {
  case ctChar:
    return fCodePoint;
  case ctNewline:
    return 13;
  default:
    return '?';
  }
}

// Only the type changes; the item keeps its place in the text, so indexes and the cursor stay
// valid.
void TSmartChar::Clear() { fCharType = ctEmpty; }

// The sign of the code point decides the type: a negative value makes a glyph item known by its
// name, while zero and above make a character.
void TSmartChar::Update(int32_t aCodePoint, std::string aGlyphName) {
  fCodePoint = aCodePoint;
  fGlyphName = std::move(aGlyphName);
  fCharType = aCodePoint < 0 ? ctGlyph : ctChar;
}

// --- Text ----------------------------------------------------------------------------------------------------

TSmartText::TSmartText(TSmartTextClipboard* aClipboard) : fClipboard(aClipboard) {}

TSmartText::~TSmartText() = default;

// Valid indexes run from 0 to Count() - 1. The cursor position Count() is legal elsewhere but
// throws here.
TSmartChar& TSmartText::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return *fItems[static_cast<size_t>(aIndex)];
}

int32_t TSmartText::IndexOf(const TSmartChar* aItem) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].get() == aItem)
      return static_cast<int32_t>(i);
  return -1;
}

// Count() itself is allowed, because the cursor may stand behind the last item.
int32_t TSmartText::Clamp(int32_t aValue) const { return std::clamp(aValue, 0, Count()); }

void TSmartText::Changed() {
  if (OnChange)
    OnChange(*this);
}

// The selection is half-open and may run backwards: with anchor 5 and cursor 2, items 2, 3 and 4
// are flagged and item 5 is not.
void TSmartText::UpdateSelection() {
  const int32_t low = std::min(fSelStart, fSelEnd);
  const int32_t high = std::max(fSelStart, fSelEnd);
  for (int32_t i = 0; i < Count(); ++i)
    fItems[static_cast<size_t>(i)]->fInSelection = i >= low && i < high;
}

// Leaves fSelStart and fSelEnd alone, so the caller must move them off the removed range and
// refresh the flags.
void TSmartText::DeleteItems(int32_t aFrom, int32_t aTo) {
  aFrom = Clamp(aFrom);
  aTo = Clamp(aTo);
  if (aFrom < aTo)
    fItems.erase(fItems.begin() + aFrom, fItems.begin() + aTo);
}

// Collapses the cursor to the lower end of the removed range. It does not call Changed; notifying
// is left to the caller.
bool TSmartText::DeleteSelection() {
  if (!HasSelection())
    return false;
  const int32_t low = std::min(fSelStart, fSelEnd);
  DeleteItems(low, std::max(fSelStart, fSelEnd));
  fSelStart = fSelEnd = Clamp(low);
  UpdateSelection();
  return true;
}

// Returns nullptr when the text is full, in which case the passed item is destroyed. With
// aMakeCurrent the cursor lands behind the new item, so repeated calls keep their order; without
// it the cursor stays on the new item, and CurrentChar returns it. The raw pointer is taken before
// the move because aItem is empty afterwards.
TSmartChar* TSmartText::Insert(std::unique_ptr<TSmartChar> aItem, bool aMakeCurrent) {
  DeleteSelection();
  if (Count() >= kMaxItems)
    return nullptr;
  const int32_t position = Clamp(fSelEnd);
  TSmartChar* item = aItem.get();
  fItems.insert(fItems.begin() + position, std::move(aItem));
  fSelStart = fSelEnd = aMakeCurrent ? position + 1 : position;
  UpdateSelection();
  return item;
}

TSmartChar* TSmartText::AddChar(int32_t aCodePoint, bool aMakeCurrent) {
  TSmartChar* item = Insert(std::make_unique<TSmartChar>(ctChar, aCodePoint, std::string()), aMakeCurrent);
  Changed();
  return item;
}

TSmartChar* TSmartText::AddGlyph(const std::string& aGlyphName, bool aMakeCurrent) {
  TSmartChar* item = Insert(std::make_unique<TSmartChar>(ctGlyph, -1, aGlyphName), aMakeCurrent);
  Changed();
  return item;
}

// Codes below 1 count as unencoded, so the item is stored by glyph name instead.
TSmartChar* TSmartText::AddCharacter(int32_t aCodePoint, const std::string& aGlyphName, bool aMakeCurrent) {
  return aCodePoint < 1 ? AddGlyph(aGlyphName, aMakeCurrent) : AddChar(aCodePoint, aMakeCurrent);
}

TSmartChar* TSmartText::AddNewline() {
  TSmartChar* item = Insert(std::make_unique<TSmartChar>(ctNewline, 13, std::string()), true);
  Changed();
  return item;
}

TSmartChar* TSmartText::AddPlaceholder() {
  TSmartChar* item = Insert(std::make_unique<TSmartChar>(ctPlaceholder, '?', std::string()), true);
  Changed();
  return item;
}

// Parses slash notation: "/a/b" gives glyphs a and b, "//" a literal slash, and "/?" a
// placeholder. It does not call Changed, so a caller can notify once for the whole string.
void TSmartText::InsertText(std::u32string_view aText) {
  auto character = [this](char32_t aCode) {
    Insert(std::make_unique<TSmartChar>(ctChar, static_cast<int32_t>(aCode), std::string()), true);
  };
  auto newline = [this] { Insert(std::make_unique<TSmartChar>(ctNewline, 13, std::string()), true); };
  // A name after a slash: a glyph item, or the slash itself when empty.
  auto name = [&](const std::string& aName) {
    if (aName.empty())
      character('/');
    else
      Insert(std::make_unique<TSmartChar>(ctGlyph, -1, aName), true);
  };
  size_t i = 0;
  while (i < aText.size()) {
    const char32_t code = aText[i];
    if (code == '\n') {
      newline();
      // Other control codes are dropped, which makes "\r\n" a single newline.
      ++i;
    } else if (code < 0x20) {
      ++i;
    } else if (code != '/') {
      character(code);
      ++i;
    } else {
      ++i;
      std::string collected;
      while (true) {
        if (i >= aText.size()) {
          name(collected);
          break;
        }
        const char32_t c = aText[i];
        if (c == '\n') {
          name(collected);
          newline();
          ++i;
          break;
        }
        if (c == '/') {
          if (collected.empty()) {
            character('/');
            ++i;
          } else {
            // The slash is not consumed here: the outer loop meets it again and starts the next
            // name with it.
            name(collected);
          }
          break;
        }
        if (c == '?' && collected.empty()) {
          Insert(std::make_unique<TSmartChar>(ctPlaceholder, '?', std::string()), true);
          ++i;
          break;
        }
        // A space or backslash ends the name and is swallowed, so "/a b" gives glyph a followed by
        // the character b.
        if (c == ' ' || c == '\\') {
          name(collected);
          ++i;
          break;
        }
        // The ending character is not part of the name and stays unread, so the outer loop handles
        // it as ordinary text.
        if (c < 0x21 || c > 0x7E) {
          name(collected);
          break;
        }
        collected.push_back(static_cast<char>(c));
        ++i;
      }
    }
  }
}

void TSmartText::AddText(std::string_view aText) {
  InsertText(Utf8ToUtf32(aText));
  Changed();
}

// Writes the notation InsertText reads: a literal slash is doubled and a glyph gets a leading
// slash. Empty items add nothing.
std::string TSmartText::RangeText(int32_t aFrom, int32_t aTo) const {
  aFrom = Clamp(aFrom);
  aTo = Clamp(aTo);
  std::u32string codes;
  for (int32_t i = aFrom; i < aTo; ++i) {
    const TSmartChar& item = *fItems[static_cast<size_t>(i)];
    switch (item.fCharType) {
    case ctChar:
      codes.push_back(static_cast<char32_t>(item.fCodePoint));
      if (item.fCodePoint == '/')
        codes.push_back('/');
      break;
    case ctGlyph:
      codes.push_back('/');
      // Reading the bytes as unsigned keeps values above 0x7F from widening to huge code points
      // where char is signed.
      for (unsigned char c : item.fGlyphName)
        codes.push_back(c);
      break;
    case ctNewline:
      codes += U"\r\n";
      break;
    case ctPlaceholder:
      codes += U"/?";
      break;
    case ctEmpty:
      break;
    }
  }
  return Utf32ToUtf8(codes);
}

// Edits update fSelStart and fSelEnd directly, while cursor moves work on the local start and
// cursor, which are stored at the end. Returns false, without notifying, when nothing was edited
// and the selection is the same as before.
bool TSmartText::ChangeCurrent(TCursorAction aAction, bool aSelection) {
  const int32_t oldStart = fSelStart;
  const int32_t oldEnd = fSelEnd;
  int32_t start = fSelStart;
  int32_t cursor = fSelEnd;
  bool changed = false;
  bool moving = false;
  switch (aAction) {
  case caCut:
  case caCopy:
    if (HasSelection() && fClipboard) {
      // The text must be taken before a cut deletes the items it comes from.
      fClipboard->SetText(RangeText(std::min(fSelStart, fSelEnd), std::max(fSelStart, fSelEnd)));
      if (aAction == caCut)
        DeleteSelection();
      changed = true;
    }
    break;
  case caPaste:
    if (fClipboard && fClipboard->HasText()) {
      const std::string text = fClipboard->GetText();
      // Insert would remove the selection too, but pasted text that yields no items never reaches
      // it.
      DeleteSelection();
      InsertText(Utf8ToUtf32(text));
      changed = true;
    }
    break;
  case caSelectAll:
    start = 0;
    cursor = Count();
    break;
  case caSelectNone:
    start = cursor = 0;
    break;
  case caLeftChar:
  case caRightChar:
    moving = true;
    if (cursor < 0 || cursor >= Count()) {
      cursor = 0;
    } else if (aAction == caLeftChar) {
      // If no earlier item qualifies, the cursor keeps its place.
      for (int32_t i = cursor - 1; i >= 0; --i)
        if (fItems[static_cast<size_t>(i)]->IsCharacter()) {
          cursor = i;
          break;
        }
    } else {
      for (int32_t i = cursor + 1; i < Count(); ++i)
        if (fItems[static_cast<size_t>(i)]->IsCharacter()) {
          cursor = i;
          break;
        }
    }
    break;
  case caUp:
  case caHome:
    moving = true;
    cursor = 0;
    break;
  case caDown:
  case caEnd:
    moving = true;
    cursor = Count();
    break;
  case caLeft:
    moving = true;
    cursor = Clamp(cursor - 1);
    break;
  case caRight:
    moving = true;
    cursor = Clamp(cursor + 1);
    break;
  // Stops just behind the previous newline: for a, newline, b, c with the cursor at 4, it moves to
  // 2.
  case caBOL: {
    moving = true;
    int32_t i = Clamp(cursor);
    while (i > 0 && fItems[static_cast<size_t>(i - 1)]->fCharType != ctNewline)
      --i;
    cursor = i;
    break;
  }
  // Stops on the newline item itself, or at Count() on the last line.
  case caEOL: {
    moving = true;
    int32_t i = Clamp(cursor);
    while (i < Count() && fItems[static_cast<size_t>(i)]->fCharType != ctNewline)
      ++i;
    cursor = i;
    break;
  }
  case caBack:
  case caDelete:
    // A selection is removed as a whole; only without one does a single item go, the one before
    // the cursor for caBack or the one at it for caDelete.
    if (DeleteSelection()) {
      changed = true;
    } else if (aAction == caBack && fSelEnd > 0) {
      DeleteItems(fSelEnd - 1, fSelEnd);
      fSelStart = fSelEnd = fSelEnd - 1;
      changed = true;
    } else if (aAction == caDelete && fSelEnd >= 0 && fSelEnd < Count()) {
      DeleteItems(fSelEnd, fSelEnd + 1);
      changed = true;
    }
    break;
  }
  if (changed) {
    // The text changed under the selection: keep what the edit left.
    start = fSelStart;
    cursor = fSelEnd;
  }
  // Without aSelection the anchor follows the cursor, which collapses the selection; with it the
  // anchor stays and the range grows or shrinks.
  if (moving && !aSelection)
    start = cursor;
  if (!changed && start == oldStart && cursor == oldEnd)
    return false;
  fSelStart = Clamp(start);
  fSelEnd = Clamp(cursor);
  UpdateSelection();
  Changed();
  return true;
}

void TSmartText::ClearCurrentChar() {
  if (TSmartChar* item = CurrentChar())
    item->Clear();
  Changed();
}

// Rewrites the item at the cursor in place, or adds one when the cursor is at the end. The cursor
// stays on that item, so a further call updates it again.
void TSmartText::SetCurrentCharEx(int32_t aCodePoint, const std::string& aGlyphName) {
  if (TSmartChar* item = CurrentChar()) {
    item->Update(aCodePoint, aGlyphName);
  } else if (fSelEnd >= Count()) {
    auto item = std::make_unique<TSmartChar>(ctChar, 0, std::string());
    item->Update(aCodePoint, aGlyphName);
    Insert(std::move(item), false);
  }
  Changed();
}

// Moves both ends, dropping any selection; to select a range, call this before SetSelEnd or
// SetSelCount.
void TSmartText::SetSelStart(int32_t aValue) {
  fSelStart = fSelEnd = Clamp(aValue);
  UpdateSelection();
}

void TSmartText::SetSelEnd(int32_t aValue) {
  fSelEnd = Clamp(aValue);
  UpdateSelection();
}

int32_t TSmartText::SelCount() const { return std::abs(fSelEnd - fSelStart); }

void TSmartText::SetSelCount(int32_t aValue) {
  fSelEnd = Clamp(fSelStart + std::max(aValue, 0));
  UpdateSelection();
}

// Null when the cursor is behind the last item, which includes an empty text.
TSmartChar* TSmartText::CurrentChar() const {
  return fSelEnd >= 0 && fSelEnd < Count() ? fItems[static_cast<size_t>(fSelEnd)].get() : nullptr;
}

// Replaces the item behind the given entry with one item for each segment entry that shares it.
// Does nothing if that item is not in this text.
void TSmartText::ForceCharacter(TGlyphPositioning& aGlyphPositioning) {
  TSmartChar* own = aGlyphPositioning.SmartChar();
  const int32_t position = IndexOf(own);
  if (position < 0)
    return;
  // The collapsed cursor makes the new items go in before the old one: with the old item at 4 and
  // three glyphs, they take 4, 5 and 6 and push it to 7.
  fSelStart = fSelEnd = position;
  UpdateSelection();
  TScriptSegment& segment = aGlyphPositioning.ScriptSegment();
  TSmartChar* forGiven = nullptr;
  for (int32_t i = 0; i < segment.Count(); ++i) {
    TGlyphPositioning& entry = segment.Items(i);
    if (entry.SmartChar() != own)
      continue;
    TGlyphContainer& glyph = entry.Glyph();
    TSmartChar* item = AddCharacter(glyph.PreferredCodePoint(), glyph.Name(), true);
    if (&entry == &aGlyphPositioning)
      forGiven = item;
  }
  // Running backwards keeps the indexes still to be visited valid after an erase.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TSmartChar* item = fItems[static_cast<size_t>(i)].get();
    if (item != own && item->Destination() != &aGlyphPositioning)
      continue;
    // No entry keeps pointing at a freed item.
    for (int32_t k = 0; k < segment.Count(); ++k)
      if (segment.Items(k).SmartChar() == item)
        segment.Items(k).SetSmartChar(nullptr);
    // The destination may be an entry outside this segment, so it is cleared separately, but only
    // if it still points at this item.
    if (auto* shown = dynamic_cast<TGlyphPositioning*>(item->Destination()); shown && shown->SmartChar() == item)
      shown->SetSmartChar(nullptr);
    fItems.erase(fItems.begin() + i);
  }
  // Looked up after the erasing, since removals can shift positions. If no item was made for the
  // given entry, the cursor falls back to the old position.
  const int32_t current = IndexOf(forGiven);
  fSelStart = fSelEnd = Clamp(current < 0 ? position : current);
  UpdateSelection();
  Changed();
}

// An item that is not in the text puts the cursor at the start.
void TSmartText::SetCurrentChar(const TSmartChar* aItem) { SetSelStart(std::max(IndexOf(aItem), 0)); }

} // namespace qv::fontengine
