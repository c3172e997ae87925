#pragma once
// What the sample-text and the preview-text lists share: items of a title
// and a text (cut to 2048 UTF-16 characters), a current entry that may be
// one of the items or typed text, and the settings record both store:
//
//   "i" version 2, "i" 0, "i" n, n times "U" title and "U" text,
//   "i" item index, "U" current text, "U" current title
//
// (tagged values: letter, for "U" a 32-bit byte length and UTF-16LE, "|").
// In the settings the record is Base64 text in lines of 76 characters
// separated by CR LF (value data2); an older value (data) holds the same
// bytes as an 8-bit string and is only read.
#include "foundation/utils/exceptions.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::desktop {

class TGlyphwardenSettings;

QV_DECLARE_EXCEPTION(ETextListException, Exception);

inline constexpr std::size_t kMaxListTextLength = 2048;

// aText cut to its first aLength UTF-16 characters (a pair is never split).
std::string CutToUtf16Length(std::string_view aText, std::size_t aLength);

// Base64 of aBytes in lines of 76 characters separated by CR LF, and back
// (line breaks and other characters outside the alphabet are skipped).
std::string EncodeBase64Lines(std::string_view aBytes);
std::string DecodeBase64Lines(std::string_view aText);

class TTextListItem {
public:
  TTextListItem() = default;
  TTextListItem(std::string aTitle, std::string_view aText) : fTitle(std::move(aTitle)) { SetText(aText); }
  virtual ~TTextListItem() = default;

  void Assign(const TTextListItem& aSource) {
    fTitle = aSource.fTitle;
    SetText(aSource.fText);
  }
  const std::string& Title() const { return fTitle; }
  void SetTitle(std::string aTitle) { fTitle = std::move(aTitle); }
  const std::string& Text() const { return fText; }
  void SetText(std::string_view aText) { fText = CutToUtf16Length(aText, kMaxListTextLength); }

private:
  std::string fTitle;
  std::string fText;
};

// The list without its item type: the record and the current entry.
class TTextListBase {
public:
  TTextListBase() = default;
  virtual ~TTextListBase() = default;
  TTextListBase(const TTextListBase&) = delete;
  TTextListBase& operator=(const TTextListBase&) = delete;

  int Count() const { return static_cast<int>(fItems.size()); }
  void Delete(int aIndex);
  void Clear() { fItems.clear(); }

  int ItemIndex() const { return fItemIndex; }
  // Below -1 or not below the count gives -1; 0 or more makes that item's
  // title and text the current ones.
  void SetItemIndex(int aValue);
  const std::string& CurrentTitle() const { return fCurrentTitle; }
  void SetCurrentTitle(std::string aValue) { fCurrentTitle = std::move(aValue); }
  const std::string& CurrentText() const { return fCurrentText; }
  void SetCurrentText(std::string aValue) { fCurrentText = std::move(aValue); }

  // Moves an item; the current one is followed.
  void MoveEx(int aFrom, int aTo);
  void RestoreDefaults();

  std::string Serialize2() const;
  // Empty bytes load the defaults; a record of another version leaves the
  // list empty; a damaged one loads the defaults.
  void DeSerialize2(std::string_view aBytes);
  // The older form: the same record in an 8-bit string.
  void DeSerialize(std::string_view aText) { DeSerialize2(aText); }

  // The settings values of aSection: data2 when not empty, else data.
  void LoadFromSettings(TGlyphwardenSettings& aSettings, std::string_view aSection);
  // Writes data2.
  void SaveToSettings(TGlyphwardenSettings& aSettings, std::string_view aSection) const;

protected:
  void AssignBase(const TTextListBase& aSource);
  TTextListItem& AddItem(std::unique_ptr<TTextListItem> aItem) { return *fItems.emplace_back(std::move(aItem)); }
  TTextListItem& ItemAt(int aIndex) const;
  virtual std::unique_ptr<TTextListItem> NewItem() const = 0;
  // The built-in items, in order.
  virtual void AddDefaults() = 0;
  virtual void ReadFailed(const Exception& /*aError*/) {}

private:
  std::vector<std::unique_ptr<TTextListItem>> fItems;
  int fItemIndex = -1;
  std::string fCurrentTitle;
  std::string fCurrentText;
};

// A list of one item class.
template <class TItem>
class TTextList : public TTextListBase {
public:
  TItem& Add(std::string aTitle, std::string_view aText) {
    return static_cast<TItem&>(AddItem(std::make_unique<TItem>(std::move(aTitle), aText)));
  }
  TItem& Items(int aIndex) const { return static_cast<TItem&>(ItemAt(aIndex)); }

protected:
  std::unique_ptr<TTextListItem> NewItem() const override { return std::make_unique<TItem>(); }
};

} // namespace qv::desktop
