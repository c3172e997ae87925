#pragma once
// A font summary: everything a client learns about one catalogue font in
// one reply, made of numbered blocks (tanglewood/summarygenerator.h). The
// service fills TFontSummary objects and sends a TFontSummaryList as one
// tagged blob; the client reads it back with the same code.
//
//   list      Integer count, then each summary's body
//   summary   Integer FontId, Integer block count (set bits of Blocks),
//             then each block whose bit is set, in the writer's order
//             status, info, cmap, integrity, resources, groups, tags,
//             extended naming, blob, path
//   block     Integer 0x12345678, ShortInt block number, the block's fields
//
// The reader accepts blocks in any order; each block read adds its bit to
// Blocks. A wrong marker raises "Block marker expected", a block number
// (taken AND 0x7F) beyond 9 "Unknown block"; data that ends early raises
// the reader's error; so do counts and sizes that the bytes left cannot
// hold.
#include "foundation/lists/cardinallist.h"
#include "foundation/utils/exceptions.h"
#include "protocol/tanglewood/fontinformation.h"
#include "protocol/tanglewood/summarygenerator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TBinaryDeSerializer;
class TBinarySerializer;

QV_DECLARE_EXCEPTION(EFontSummaryException, Exception);

class TFontStatus {
public:
  bool Valid = false;  // the producer's status query ran; not serialised
  bool Installed = false;
  bool Available = false;
  bool Loaded = false;
  std::uint32_t CollectionId = 0;
  std::int32_t FileIndex = 0;
  std::int32_t FileSize = 0;
  std::uint32_t Rating = 0;
  std::string Comment;
};

class TFontSummaryGroup {
public:
  std::uint32_t GroupId = 0;
  std::string Name;
  std::string Path;  // the group's ancestors and itself from the top, joined by " > "
};
class TFontSummaryGroups : public std::vector<TFontSummaryGroup> {
public:
  void Clear() { clear(); }
  // The group paths joined by CR LF; "(none)" for no groups.
  std::string ToString() const;
};

class TFontSummaryResource {
public:
  std::int32_t PathId = 0;
  std::string Path;  // a two-file font's paths joined by "|"
  bool Available = false;
};
class TFontSummaryResources : public std::vector<TFontSummaryResource> {
public:
  // Ascending by path, ASCII letter case ignored.
  void SortByName();
  // Sorts, then keeps one of paths that are equal (letter case counts).
  void RemoveDuplicates();
  // The paths, each "|" shown as " + ", joined by CR LF; "(none)" for none.
  std::string ToString() const;
};

class TFontSummary : public TObjectEx {
  QV_OBJECT(TFontSummary, EFontSummaryException)

public:
  static constexpr std::int32_t kBlockMarker = 0x12345678;

  TFontSummary() = default;
  TFontSummary(std::int32_t aFontId, TSummaryBlocks aBlocks) : fFontId(aFontId), fBlocks(aBlocks) {}

  std::int32_t FontId() const { return fFontId; }
  void SetFontId(std::int32_t aValue) { fFontId = aValue; }
  TSummaryBlocks Blocks() const { return fBlocks; }
  void SetBlocks(TSummaryBlocks aValue) { fBlocks = aValue; }

  // The font information (one object; FontInfoEx is the same); null until
  // a block makes one.
  TFontInformation* FontInfo() const { return fFontInfo.get(); }
  TFontInformation* FontInfoEx() const { return fFontInfo.get(); }
  void SetFontInfo(std::unique_ptr<TFontInformation> aInfo) { fFontInfo = std::move(aInfo); }
  const std::string& CMAPData() const;

  TFontStatus& FontStatus() { return fFontStatus; }
  const TFontStatus& FontStatus() const { return fFontStatus; }
  TFontSummaryResources& Resources() { return fResources; }
  const TFontSummaryResources& Resources() const { return fResources; }
  TFontSummaryGroups& Groups() { return fGroups; }
  const TFontSummaryGroups& Groups() const { return fGroups; }
  std::string Integrity;
  std::string TagString;  // tag ids joined by ","
  std::string ResPath;
  // The font's stored file (and a Type 1 font's metrics file).
  std::string ResBlob1, ResBlob2;
  // Desktop-side state; not serialised.
  TCardinalList TagIds;
  bool HasTags = false;
  bool TagsDirty = false;

  void Serialize(TBinarySerializer& aSerializer) const;
  std::string Serialize() const;
  void DeSerialize(TBinaryDeSerializer& aDeserializer);
  void DeSerialize(std::string_view aString);
  void DeSerialize(const void* aBuffer, std::size_t aSize);
  // Reads the serialised form of aSummary into this (fresh) summary, then
  // copies the desktop-side state.
  void Assign(const TFontSummary& aSummary);
  // With the resources block: drops every resource whose file (or either
  // file of a pair) is missing on disk; a present one counts as available.
  void ValidateResources();

private:
  TFontInformation& EnsureFontInfo();
  void WriteFontInfo(TBinarySerializer& aSerializer) const;
  void ReadFontInfo(TBinaryDeSerializer& aDeserializer);

  std::int32_t fFontId = 0;
  TSummaryBlocks fBlocks;
  TFontSummaryResources fResources;
  std::unique_ptr<TFontInformation> fFontInfo;
  TFontStatus fFontStatus;
  TFontSummaryGroups fGroups;
};

// Owns its summaries.
class TFontSummaryList : public std::vector<std::unique_ptr<TFontSummary>> {
public:
  std::string Serialize() const;
  // The same bytes written straight into a caller's block of
  // SerializedSize() bytes (summaries may carry font files).
  std::size_t SerializedSize() const;
  void SerializeInto(void* aBuffer, std::size_t aSize) const;
  // Appends the summaries of a serialised list; a read error raises (the
  // summaries read before stay in the list).
  void DeSerialize(std::string_view aString);
  void DeSerialize(const void* aBuffer, std::size_t aSize);
  void ValidateResources();
};

} // namespace qv
