#pragma once
// The smart text: an editable sample text of characters, glyphs named
// directly, line breaks, placeholders and empty cells, with a cursor and a
// selection. A glyph run shows it: each item points to the glyph entry that
// shows it.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

class TGlyphPositioning;

enum TCharType { ctChar, ctGlyph, ctEmpty, ctNewline, ctPlaceholder };

class TSmartChar : public TObjectEx {
  QV_OBJECT(TSmartChar, Exception)

public:
  TSmartChar(TCharType aCharType, int32_t aCodePoint, std::string aGlyphName);

  TCharType CharType() const { return fCharType; }
  void SetCharType(TCharType aCharType) { fCharType = aCharType; }
  int32_t CodePoint() const { return fCodePoint; }
  void SetCodePoint(int32_t aCodePoint) { fCodePoint = aCodePoint; }
  const std::string& GlyphName() const { return fGlyphName; }
  void SetGlyphName(std::string aGlyphName) { fGlyphName = std::move(aGlyphName); }
  bool InSelection() const { return fInSelection; }
  // The glyph entry that shows the item; set by the glyph run, not owned.
  TObjectEx* Destination() const { return fDestination; }
  void SetDestination(TObjectEx* aDestination) { fDestination = aDestination; }

  // The character for the shaper: the code point of a character, CR for a
  // line break, "?" for the other kinds.
  int32_t AsUCS4() const;
  void Clear();  // becomes ctEmpty
  bool IsCharacter() const { return fCharType == ctChar || fCharType == ctGlyph; }
  // A glyph item for a negative code point, else a character.
  void Update(int32_t aCodePoint, std::string aGlyphName);

private:
  friend class TSmartText;
  TCharType fCharType;
  int32_t fCodePoint;
  std::string fGlyphName;
  bool fInSelection = false;
  TObjectEx* fDestination = nullptr;
};

enum TCursorAction {
  caCut, caCopy, caPaste, caSelectAll, caSelectNone, caLeftChar, caRightChar, caUp, caDown,
  caLeft, caRight, caBOL, caEOL, caHome, caEnd, caBack, caDelete
};

// The system clipboard as the smart text sees it (the desktop program gives
// its own).
class TSmartTextClipboard {
public:
  virtual ~TSmartTextClipboard() = default;
  virtual bool HasText() const = 0;
  virtual std::string GetText() const = 0;  // UTF-8
  virtual void SetText(const std::string& aText) = 0;
};

class TSmartText {
public:
  static constexpr int32_t kMaxItems = 1024;

  // Cut, copy and paste change nothing without a clipboard.
  explicit TSmartText(TSmartTextClipboard* aClipboard = nullptr);
  ~TSmartText();
  TSmartText(const TSmartText&) = delete;
  TSmartText& operator=(const TSmartText&) = delete;

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // EArgumentOutOfRangeException outside 0..Count()-1.
  TSmartChar& Items(int32_t aIndex) const;
  int32_t IndexOf(const TSmartChar* aItem) const;

  // Each insertion deletes the selection first, then puts the item at the
  // cursor; aMakeCurrent moves the cursor past it. Beyond kMaxItems items
  // nothing is inserted and the answer is nullptr.
  TSmartChar* AddChar(int32_t aCodePoint, bool aMakeCurrent);
  TSmartChar* AddGlyph(const std::string& aGlyphName, bool aMakeCurrent);
  // A glyph item for a code point below 1, else a character.
  TSmartChar* AddCharacter(int32_t aCodePoint, const std::string& aGlyphName, bool aMakeCurrent);
  TSmartChar* AddNewline();
  TSmartChar* AddPlaceholder();
  // Inserts a text (UTF-8) in the slash syntax: "/name" a glyph item ended
  // by a blank, a backslash, a slash or any code outside "!".."~"; "//" a
  // slash; "/?" a placeholder; LF a line break; other controls dropped.
  void AddText(std::string_view aText);

  // Performs a cursor action; aSelection keeps the selection's anchor.
  // True when the text or the selection changed.
  bool ChangeCurrent(TCursorAction aAction, bool aSelection);
  void ClearCurrentChar();
  // Sets the item at the cursor; at the end of the text adds one instead,
  // leaving the cursor where it is.
  void SetCurrentCharEx(int32_t aCodePoint, const std::string& aGlyphName);
  // The item shown by the entry gives way to one item for each glyph its
  // segment shows for it (what substitutions made of it); the item for the
  // entry's own glyph becomes current.
  void ForceCharacter(TGlyphPositioning& aGlyphPositioning);
  bool HasSelection() const { return fSelStart != fSelEnd; }

  int32_t SelStart() const { return fSelStart; }
  void SetSelStart(int32_t aValue);  // also moves the cursor
  int32_t SelEnd() const { return fSelEnd; }
  void SetSelEnd(int32_t aValue);
  int32_t SelCount() const;
  void SetSelCount(int32_t aValue);
  int32_t Current() const { return fSelEnd; }
  void SetCurrent(int32_t aValue) { SetSelStart(aValue); }
  TSmartChar* CurrentChar() const;
  void SetCurrentChar(const TSmartChar* aItem);

  // The items aFrom..aTo-1 in the slash syntax (UTF-8): characters with "/"
  // doubled, "/name" for glyphs, CR LF for line breaks, "/?" for
  // placeholders, nothing for empty cells.
  std::string RangeText(int32_t aFrom, int32_t aTo) const;
  std::string Text() const { return RangeText(0, Count()); }

  std::function<void(TSmartText&)> OnChange;

private:
  TSmartChar* Insert(std::unique_ptr<TSmartChar> aItem, bool aMakeCurrent);
  bool DeleteSelection();
  void DeleteItems(int32_t aFrom, int32_t aTo);
  void InsertText(std::u32string_view aText);
  void UpdateSelection();
  void Changed();
  int32_t Clamp(int32_t aValue) const;

  std::vector<std::unique_ptr<TSmartChar>> fItems;
  int32_t fSelStart = 0;
  int32_t fSelEnd = 0;
  TSmartTextClipboard* fClipboard;
};

} // namespace qv::fontengine
