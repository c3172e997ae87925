#pragma once
// The strings of a name table as a tree by platform, encoding and language.
// Each node keeps its children in order of first appearance. A string keeps
// its record's bytes until it is first asked for its text.
#include "service/fontformats/sfntfont/types.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {

class TNameIdString {
public:
  TNameIdString(uint16_t aPlatformId, uint16_t aEncoding, uint16_t aLanguage, uint16_t aNameId)
      : fPlatformId(aPlatformId), fEncoding(aEncoding), fLanguage(aLanguage), fNameId(aNameId) {}

  void SetRawString(const uint8_t* aBuffer, uint32_t aSize);
  void Clear();
  // Decodes on the first call (UTF-8 text) and releases the bytes.
  const std::string& GetValue();
  uint16_t Id() const { return fNameId; }

  uint16_t fPlatformId, fEncoding, fLanguage, fNameId;
  std::string fRawValue;
  bool fHasRawValue = false;
  // The record's byte count; for Unicode and Windows strings rounded down
  // to even once decoded.
  uint32_t fRawSize = 0;
  std::string fValue;
  bool fDecoded = false;
};

// The children of one node in order of first appearance.
template <class Child, class Key>
class TNameNode {
public:
  int IndexOf(Key aKey) const { return fIndex.Find(aKey, fItems, IdOf); }
  int Count() const { return static_cast<int>(fItems.size()); }
  Child* Items(int aIndex) const { return fItems[static_cast<size_t>(aIndex)].get(); }
  // The first child with that id, or nullptr.
  Child* Find(Key aKey) const {
    const int i = IndexOf(aKey);
    return i < 0 ? nullptr : Items(i);
  }

protected:
  int Append(std::unique_ptr<Child> aChild) {
    fItems.push_back(std::move(aChild));
    fIndex.Update(fItems, IdOf);
    return Count() - 1;
  }

private:
  static Key IdOf(const std::unique_ptr<Child>& aChild) { return aChild->Id(); }

  std::vector<std::unique_ptr<Child>> fItems;
  TFirstIndex<Key> fIndex;
};

class TLanguage : public TNameNode<TNameIdString, uint16_t> {
public:
  explicit TLanguage(uint16_t aLanguageId) : fLanguageId(aLanguageId) {}
  uint16_t Id() const { return fLanguageId; }
  TNameIdString* Add(std::unique_ptr<TNameIdString> aString);
  TNameIdString* GetNameIdString(uint16_t aNameId) const { return Find(aNameId); }

  uint16_t fLanguageId;
};

class TEncoding : public TNameNode<TLanguage, uint16_t> {
public:
  explicit TEncoding(uint16_t aEncodingId) : fEncodingId(aEncodingId) {}
  uint16_t Id() const { return fEncodingId; }
  int Add(uint16_t aLanguageId);
  TLanguage* GetLanguage(uint16_t aLanguageId) const { return Find(aLanguageId); }

  uint16_t fEncodingId;
};

class TPlatform : public TNameNode<TEncoding, uint16_t> {
public:
  explicit TPlatform(uint16_t aPlatformId) : fPlatformId(aPlatformId) {}
  uint16_t Id() const { return fPlatformId; }
  int Add(uint16_t aEncodingId);

  uint16_t fPlatformId;
};

class TPlatforms : public TNameNode<TPlatform, uint16_t> {
public:
  int Add(uint16_t aPlatformId);
};

// Text of a name string's bytes by the platform's and encoding's rules.
std::string DecodeNameString(uint16_t aPlatformId, uint16_t aEncodingId, std::string_view aBytes);

} // namespace qv
