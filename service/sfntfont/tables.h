#pragma once
// The table objects of an sfnt font: the base class every table class
// derives from, the factory that makes them by tag, and the table list.
#include "foundation/oop/patterns/classfactory.h"
#include "service/fontformats.h"
#include "service/fontformats/sfntfont/types.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace qv {

class TFontIntegrity;

class TSFNTTable {
public:
  explicit TSFNTTable(TFontIntegrity& aIntegrity) : fIntegrity(aIntegrity) {}
  virtual ~TSFNTTable() = default;
  TSFNTTable(const TSFNTTable&) = delete;
  TSFNTTable& operator=(const TSFNTTable&) = delete;

  virtual TTagNumber GetSignature() const { return 0; }
  // The stream spans exactly the table's bytes. The base keeps the size.
  virtual bool LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags);
  // Sum of the big-endian 32-bit words, the last one padded with zeros.
  virtual void CalculateChecksum(TPointerStream& aStream);

  uint32_t fOffset = 0;
  uint32_t fSize = 0;
  uint32_t fChecksum = 0;

protected:
  TFontIntegrity& fIntegrity;
};

// A table of a tag no class is registered for.
class TSFNTUnknownTable : public TSFNTTable {
public:
  TSFNTUnknownTable(TFontIntegrity& aIntegrity, TTagNumber aSignature) : TSFNTTable(aIntegrity), fSignature(aSignature) {}
  TTagNumber GetSignature() const override { return fSignature; }

  TTagNumber fSignature;
};

struct TSFNTTableClass {
  const char* ClassName;
  std::unique_ptr<TSFNTTable> (*Create)(TFontIntegrity& aIntegrity);
};
using TSFNTTableClassRef = const TSFNTTableClass*;

// Declares a table class's class reference and tag; the class reference is
// defined in the unit with QV_SFNT_TABLE_CLASS.
#define QV_SFNT_TABLE(cls, base, tag)                                               \
public:                                                                             \
  static const ::qv::TSFNTTableClass Class;                                         \
  static constexpr ::qv::TTagNumber kTag = ::qv::TagNumber(tag);                    \
  ::qv::TTagNumber GetSignature() const override { return kTag; }                   \
  using base::base;

#define QV_SFNT_TABLE_CLASS(cls) constinit const ::qv::TSFNTTableClass cls::Class{#cls, &::qv::CreateSFNTTable<cls>}

template <class T>
std::unique_ptr<TSFNTTable> CreateSFNTTable(TFontIntegrity& aIntegrity) {
  return std::make_unique<T>(aIntegrity);
}

// Table classes by tag; tags differ by case ("head" is not "HEAD").
class TSFNTTables : public TClassFactory<TSFNTTables, TSFNTTableClassRef, TSFNTTable> {
public:
  static constexpr bool kCaseSensitive = true;
  static std::unique_ptr<TSFNTTable> DoCreateInstance(TSFNTTableClassRef aClass, TFontIntegrity& aIntegrity) {
    return aClass->Create(aIntegrity);
  }
};

// The tables of one font in the order they were read. Tables added with Add
// belong to the list; AddReference lists a table another list owns (the
// members of a collection share the collection's tables).
class TSFNTTableList {
public:
  TSFNTTable* Add(std::unique_ptr<TSFNTTable> aTable);
  void AddReference(TSFNTTable* aTable);
  void Clear();

  int Count() const { return static_cast<int>(fItems.size()); }
  TSFNTTable* Items(int aIndex) const { return fItems[static_cast<size_t>(aIndex)]; }
  const std::vector<TSFNTTable*>& All() const { return fItems; }

  bool Exists(TTagNumber aTag) const { return GetTable(aTag) != nullptr; }
  TSFNTTable* GetTable(TTagNumber aTag) const;
  bool OffsetExists(uint32_t aOffset) const { return GetTableByOffset(aOffset) != nullptr; }
  TSFNTTable* GetTableByOffset(uint32_t aOffset) const;

  // The first table of that tag as its class, or nullptr.
  template <class T>
  T* Get(TTagNumber aTag) const {
    return dynamic_cast<T*>(GetTable(aTag));
  }

private:
  std::vector<TSFNTTable*> fItems;
  std::vector<std::unique_ptr<TSFNTTable>> fOwned;
  // The first table of each tag and offset, so that a directory of many
  // records is read in linear time.
  std::unordered_map<TTagNumber, TSFNTTable*> fByTag;
  std::unordered_map<uint32_t, TSFNTTable*> fByOffset;
};

} // namespace qv
