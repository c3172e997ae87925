/*
 * Writes font summaries as marked, numbered blocks, reads them back, and tidies the resource and
 * group lists they carry. Serialize writes the blocks whose bits are set; DeSerialize picks a
 * branch by each block's number and sets its bit again. Each block has its fields listed once in
 * the writer and once in the reader, and the two lists must stay in step. The info, CMAP and
 * extended naming blocks all land in the one fFontInfo object, which ties them to an order. The
 * list methods run the same code over many summaries, and the size count uses it too.
 */
#include "protocol/tanglewood/summarygenerator/summary.h"

#include "foundation/utils/serialization.h"
#include "protocol/tanglewood/blockserializer.h"
#include "protocol/tanglewood/pairedpath.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace qv {

namespace {

// One-character flags travel as a wide character; ReadFlag narrows it back to a char.
void WriteFlag(TBinarySerializer& aWriter, char aFlag) { aWriter.WriteWideChar(static_cast<char16_t>(aFlag)); }
char ReadFlag(TBinaryDeSerializer& aReader) { return static_cast<char>(aReader.ReadWideChar()); }

// A null naming is written as an empty one, so the block holds nine strings either way and
// ReadNaming needs no special case. Both functions must keep the same order of the nine.
void WriteNaming(TBinarySerializer& aWriter, const TFontExtendedNaming* aNaming) {
  static const TFontExtendedNaming kEmpty;
  const TFontExtendedNaming& n = aNaming ? *aNaming : kEmpty;
  for (const std::string* text : {&n.Copyright, &n.Trademark, &n.Description, &n.License, &n.Manufacturer,
                                  &n.Designer, &n.URLVendor, &n.URLDesigner, &n.URLLicense})
    aWriter.WriteString(std::string_view(*text));
}

void ReadNaming(TBinaryDeSerializer& aReader, TFontExtendedNaming& n) {
  for (std::string* text : {&n.Copyright, &n.Trademark, &n.Description, &n.License, &n.Manufacturer, &n.Designer,
                            &n.URLVendor, &n.URLDesigner, &n.URLLicense})
    *text = aReader.ReadString();
}

void WriteBlockHead(TBinarySerializer& aWriter, TSummaryBlock aBlock) {
  aWriter.WriteInteger(TFontSummary::kBlockMarker);
  aWriter.WriteShortInt(static_cast<std::int8_t>(aBlock));
}

} // namespace

// Returns a reference, so the empty answer has to be a static that outlives the call.
const std::string& TFontSummary::CMAPData() const {
  static const std::string kNone;
  return fFontInfo ? fFontInfo->fCMAPData : kNone;
}

// Lets the CMAP and naming blocks store their data when no info block came before them. A non-null
// FontInfo() therefore does not prove that the info block was read.
TFontInformation& TFontSummary::EnsureFontInfo() {
  if (!fFontInfo)
    fFontInfo = std::make_unique<TFontInformation>();
  return *fFontInfo;
}

void TFontSummary::WriteFontInfo(TBinarySerializer& w) const {
  // The leading Boolean tells the reader whether fields follow; without font information it is the
  // whole block.
  w.WriteBoolean(fFontInfo != nullptr);
  if (!fFontInfo)
    return;
  const TFontInformation& i = *fFontInfo;
  w.WriteShortInt(static_cast<std::int8_t>(i.fFontType));
  WriteFlag(w, i.fVariation);
  w.WriteCardinal(i.fCharCount);
  w.WriteInteger(i.fPlatformId);
  w.WriteInteger(i.fEncodingId);
  w.WriteUInt64(static_cast<std::uint64_t>(i.fCreated));
  w.WriteInteger(i.fEmbedding);
  w.WriteString(std::string_view(i.fFamily));
  w.WriteString(std::string_view(i.fFamilyPref));
  w.WriteCardinal(i.fFoundry.Signature);
  w.WriteString(std::string_view(i.fFoundryStr));
  w.WriteString(std::string_view(i.fFullFontName));
  w.WriteCardinal(i.fGlyphCount);
  WriteFlag(w, i.fItalic);
  w.WriteInteger(i.fItalicAngle);
  WriteFlag(w, i.fKerning);
  WriteFlag(w, i.fHasFeatures);
  w.WriteCardinal(i.fModified);
  WriteFlag(w, i.fMonospaced);
  // The PANOSE bytes go out as raw memory, so the struct must stay at exactly 10 bytes without
  // padding.
  static_assert(sizeof(TPanose) == 10);
  w.WriteData(&i.fPanose, sizeof(TPanose));
  w.WriteInteger(i.fClassification);
  w.WriteInteger(i.fColor);
  w.WriteString(std::string_view(i.fSampleText));
  WriteFlag(w, i.fRegular);
  w.WriteString(std::string_view(i.fSubFamily));
  w.WriteString(std::string_view(i.fSubFamilyPref));
  WriteFlag(w, i.fSymbol);
  w.WriteWord(i.fUnitsPerEM);
  w.WriteCardinal(i.fVersion);
  w.WriteInteger(i.fWeight);
  w.WriteInteger(i.fWidth);
  w.WriteInteger(i.fOS2Version);
  w.WriteInteger(i.fTypoAscender);
  w.WriteInteger(i.fTypoDescender);
  w.WriteInteger(i.fTypoLineGap);
  w.WriteInteger(i.fCapHeight);
  w.WriteInteger(i.fxheight);
  w.WriteInteger(static_cast<std::int32_t>(i.fFeatures.size()));
  for (std::uint32_t feature : i.fFeatures)
    w.WriteCardinal(feature);
}

void TFontSummary::ReadFontInfo(TBinaryDeSerializer& r) {
  // False ends the block here, and an fFontInfo that already exists is left as it is.
  if (!r.ReadBoolean())
    return;
  // The fields are gathered in a new object that is put in place at the end, so a read error
  // midway leaves the earlier font information untouched.
  auto info = std::make_unique<TFontInformation>();
  TFontInformation& i = *info;
  i.fFontType = static_cast<TFontType>(r.ReadShortInt());
  i.fVariation = ReadFlag(r);
  i.fCharCount = r.ReadCardinal();
  i.fPlatformId = r.ReadInteger();
  i.fEncodingId = r.ReadInteger();
  i.fCreated = r.ReadInt64();
  i.fEmbedding = r.ReadInteger();
  i.fFamily = r.ReadString();
  i.fFamilyPref = r.ReadString();
  i.fFoundry.Signature = r.ReadCardinal();
  i.fFoundryStr = r.ReadString();
  i.fFullFontName = r.ReadString();
  i.fGlyphCount = r.ReadCardinal();
  i.fItalic = ReadFlag(r);
  i.fItalicAngle = r.ReadInteger();
  i.fKerning = ReadFlag(r);
  i.fHasFeatures = ReadFlag(r);
  i.fModified = r.ReadCardinal();
  i.fMonospaced = ReadFlag(r);
  // Read gets size by reference; it is compared again afterwards, so that a block of another
  // length raises.
  uint64_t size = sizeof(TPanose);
  r.Read(&i.fPanose, size);
  if (size != sizeof(TPanose))
    RaiseError("The PANOSE block holds %d bytes", {static_cast<int64_t>(size)});
  i.fClassification = r.ReadInteger();
  i.fColor = r.ReadInteger();
  i.fSampleText = r.ReadString();
  i.fRegular = ReadFlag(r);
  i.fSubFamily = r.ReadString();
  i.fSubFamilyPref = r.ReadString();
  i.fSymbol = ReadFlag(r);
  i.fUnitsPerEM = r.ReadWord();
  i.fVersion = r.ReadCardinal();
  i.fWeight = r.ReadInteger();
  i.fWidth = r.ReadInteger();
  i.fOS2Version = r.ReadInteger();
  i.fTypoAscender = r.ReadInteger();
  i.fTypoDescender = r.ReadInteger();
  i.fTypoLineGap = r.ReadInteger();
  i.fCapHeight = r.ReadInteger();
  i.fxheight = r.ReadInteger();
  // A tagged Cardinal takes 6 bytes, so a count of 10 needs at least 60 bytes left. A count that
  // cannot fit raises before the loop starts.
  const std::uint32_t features = r.ReadCount(6);
  for (std::uint32_t k = 0; k < features; ++k)
    i.fFeatures.push_back(r.ReadCardinal());
  // Replaces the whole object, with any CMAP data and extended naming it held. Blocks that fill
  // those have to come after this one, as they do in the writer's order.
  fFontInfo = std::move(info);
}

void TFontSummary::Serialize(TBinarySerializer& w) const {
  w.WriteInteger(fFontId);
  // The count must equal the number of blocks written below, and Count() looks at all 16 bits, so
  // only bits 0 to 9 may be set. Bits 0x0003 give 2: first the status block, then the info block.
  w.WriteInteger(fBlocks.Count());
  if (fBlocks.Contains(sbFontStatus)) {
    WriteBlockHead(w, sbFontStatus);
    w.WriteBoolean(fFontStatus.Installed);
    w.WriteBoolean(fFontStatus.Available);
    w.WriteBoolean(fFontStatus.Loaded);
    w.WriteCardinal(fFontStatus.CollectionId);
    w.WriteInteger(fFontStatus.FileIndex);
    w.WriteInteger(fFontStatus.FileSize);
    w.WriteCardinal(fFontStatus.Rating);
    w.WriteString(std::string_view(fFontStatus.Comment));
  }
  // Must stay ahead of the CMAP and extended naming blocks, because reading the info block swaps
  // in a new object and would discard what they had stored.
  if (fBlocks.Contains(sbFontInfo)) {
    WriteBlockHead(w, sbFontInfo);
    WriteFontInfo(w);
  }
  if (fBlocks.Contains(sbCMAPData)) {
    WriteBlockHead(w, sbCMAPData);
    w.WriteRawByteString(CMAPData());
  }
  if (fBlocks.Contains(sbIntegrity)) {
    WriteBlockHead(w, sbIntegrity);
    w.WriteString(std::string_view(Integrity));
  }
  if (fBlocks.Contains(sbResources)) {
    WriteBlockHead(w, sbResources);
    w.WriteInteger(static_cast<std::int32_t>(fResources.size()));
    for (const TFontSummaryResource& resource : fResources) {
      w.WriteInteger(resource.PathId);
      w.WriteString(std::string_view(resource.Path));
      w.WriteBoolean(resource.Available);
    }
  }
  if (fBlocks.Contains(sbGroupInfo)) {
    WriteBlockHead(w, sbGroupInfo);
    w.WriteInteger(static_cast<std::int32_t>(fGroups.size()));
    for (const TFontSummaryGroup& group : fGroups) {
      w.WriteCardinal(group.GroupId);
      w.WriteString(std::string_view(group.Name));
      w.WriteString(std::string_view(group.Path));
    }
  }
  if (fBlocks.Contains(sbTagInfo)) {
    WriteBlockHead(w, sbTagInfo);
    w.WriteString(std::string_view(TagString));
  }
  if (fBlocks.Contains(sbExtendedNaming)) {
    WriteBlockHead(w, sbExtendedNaming);
    // Without font information the bit is still honoured, with nine empty strings, so the block
    // count stays right.
    WriteNaming(w, fFontInfo ? &fFontInfo->fExtendedNaming : nullptr);
  }
  if (fBlocks.Contains(sbResBlob)) {
    WriteBlockHead(w, sbResBlob);
    // Both blobs are always written, each as its size and a data block; one that is not used goes
    // out as size 0 and an empty block.
    w.WriteCardinal(static_cast<std::uint32_t>(ResBlob1.size()));
    w.WriteData(ResBlob1.data(), ResBlob1.size());
    w.WriteCardinal(static_cast<std::uint32_t>(ResBlob2.size()));
    w.WriteData(ResBlob2.data(), ResBlob2.size());
  }
  if (fBlocks.Contains(sbResPath)) {
    WriteBlockHead(w, sbResPath);
    w.WriteString(std::string_view(ResPath));
  }
}

std::string TFontSummary::Serialize() const {
  TBinarySerializer serializer;
  Serialize(serializer);
  return serializer.AsRawByteString();
}

// Reads into the summary as it stands: bits of blocks that do not occur in the data are kept, and
// so are the fields of those blocks. An error leaves whatever was read up to that point.
void TFontSummary::DeSerialize(TBinaryDeSerializer& r) {
  fFontId = r.ReadInteger();
  // Every block takes at least its marker and number (9 bytes).
  const std::uint32_t count = r.ReadCount(9);
  for (std::uint32_t n = 0; n < count; ++n) {
    // The marker guards against a reader that is out of step: if an earlier block was read with
    // too few or too many fields, the next value is unlikely to match.
    if (r.ReadInteger() != kBlockMarker)
      RaiseError("Block marker expected");
    const int number = r.ReadInteger() & 0x7F;
    // The mask leaves 0 to 127 even for a negative number: -1 becomes 127 and raises here, while 9
    // passes as the resource path block.
    if (number >= kSummaryBlockCount)
      RaiseError("Unknown block");
    const auto block = static_cast<TSummaryBlock>(number);
    // The bit is set before the fields are read, so after a read error it may stand for a block
    // that is only partly filled.
    fBlocks.Include(block);
    switch (block) {
      case sbFontStatus:
        fFontStatus.Installed = r.ReadBoolean();
        fFontStatus.Available = r.ReadBoolean();
        fFontStatus.Loaded = r.ReadBoolean();
        fFontStatus.CollectionId = r.ReadCardinal();
        fFontStatus.FileIndex = r.ReadInteger();
        fFontStatus.FileSize = r.ReadInteger();
        fFontStatus.Rating = r.ReadCardinal();
        fFontStatus.Comment = r.ReadString();
        break;
      case sbFontInfo: ReadFontInfo(r); break;
      case sbCMAPData: {
        // Read into a local first, so that a failed read does not leave a newly made, empty font
        // information object behind.
        std::string bytes = r.ReadRawByteString();
        EnsureFontInfo().fCMAPData = std::move(bytes);
        break;
      }
      case sbIntegrity: Integrity = r.ReadString(); break;
      case sbResources: {
        // Id, path and flag: at least 6 + 7 + 3 bytes.
        const std::uint32_t items = r.ReadCount(16);
        for (std::uint32_t k = 0; k < items; ++k) {
          TFontSummaryResource resource;
          resource.PathId = r.ReadInteger();
          resource.Path = r.ReadString();
          resource.Available = r.ReadBoolean();
          fResources.push_back(std::move(resource));
        }
        break;
      }
      case sbGroupInfo: {
        fGroups.clear();
        // Id, name and path take at least 6 + 7 + 7 bytes.
        const std::uint32_t items = r.ReadCount(20);
        for (std::uint32_t k = 0; k < items; ++k) {
          TFontSummaryGroup group;
          group.GroupId = r.ReadCardinal();
          group.Name = r.ReadString();
          group.Path = r.ReadString();
          fGroups.push_back(std::move(group));
        }
        break;
      }
      case sbTagInfo: TagString = r.ReadString(); break;
      case sbExtendedNaming: {
        // As with the CMAP data, the naming is read in full before the font information is
        // touched.
        TFontExtendedNaming naming;
        ReadNaming(r, naming);
        EnsureFontInfo().fExtendedNaming = std::move(naming);
        break;
      }
      case sbResBlob: {
        ResBlob1.clear();
        ResBlob2.clear();
        // The order matches the writer: first ResBlob1, then ResBlob2. If the second fails its
        // size check, the first is already stored.
        for (std::string* blob : {&ResBlob1, &ResBlob2}) {
          const std::uint32_t size = r.ReadCardinal();
          std::string bytes = r.ReadDataBlock();
          if (bytes.size() != size)
            RaiseError("Summary of font %d: data block of %d bytes where %d were announced",
                       {fFontId, static_cast<int64_t>(bytes.size()), size});
          *blob = std::move(bytes);
        }
        break;
      }
      case sbResPath: ResPath = r.ReadString(); break;
    }
  }
}

void TFontSummary::DeSerialize(std::string_view aString) { DeSerialize(aString.data(), aString.size()); }

void TFontSummary::DeSerialize(const void* aBuffer, std::size_t aSize) {
  TBinaryDeSerializer reader(aBuffer, aSize);
  DeSerialize(reader);
}

void TFontSummary::Assign(const TFontSummary& aSummary) {
  // Going through the wire form copies only the blocks whose bits are set in aSummary. A field
  // filled without its bit stays behind, and so does FontStatus().Valid, which is not written. The
  // temporary string lives until the call returns, so the reader may work on it directly.
  DeSerialize(aSummary.Serialize());
  // These three are not part of the wire form and have to be copied by hand; a new field of that
  // kind needs a line here.
  TagsDirty = aSummary.TagsDirty;
  HasTags = aSummary.HasTags;
  TagIds.Assign(aSummary.TagIds);
}

void TFontSummary::ValidateResources() {
  // Without the bit the resource list is left alone, even if it has entries.
  if (!fBlocks.Contains(sbResources))
    return;
  auto exists = [](const std::string& aPath) {
    std::error_code error;
    // The error_code form does not throw on a file system error; a path that cannot be checked
    // then counts as missing. An empty path is missing too, so "a|" loses its entry for want of a
    // second file.
    return !aPath.empty() && std::filesystem::exists(aPath, error);  // follows links
  };
  // Runs from the back, so that erasing an entry moves only those already checked. The test comes
  // before the decrement takes effect, which lets an unsigned index stop after 0.
  for (std::size_t i = fResources.size(); i-- > 0;) {
    TFontSummaryResource& resource = fResources[i];
    std::string first, second;
    const bool pair = SplitPairedPath(resource.Path, first, second);
    bool keep = false;
    if (exists(first)) {
      // Set before the second file is checked; if that one is missing, the entry is erased anyway.
      // Whatever stays in the list is thus marked available.
      resource.Available = true;
      keep = !pair || exists(second);
    }
    if (!keep)
      fResources.erase(fResources.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

namespace {

// Returns a negative number, zero or a positive number, like strcmp. Only A to Z are folded,
// without regard to the locale; other bytes compare by value.
int CompareTextIgnoringAsciiCase(const std::string& aLeft, const std::string& aRight) {
  const std::size_t count = std::min(aLeft.size(), aRight.size());
  for (std::size_t i = 0; i < count; ++i) {
    auto lower = [](char c) {
      // The unsigned type makes bytes from 0x80 up sort after ASCII instead of before it. For "B"
      // against "a" the values are 98 and 97, so "B" comes later.
      return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    const int difference = lower(aLeft[i]) - lower(aRight[i]);
    if (difference != 0)
      return difference;
  }
  // With an equal common part the shorter text comes first: "ab" before "abc".
  return aLeft.size() < aRight.size() ? -1 : aLeft.size() > aRight.size() ? 1 : 0;
}

// The separator goes only between lines, with none at the end. "(none)" stands for an empty list;
// a list of one empty line gives an empty text.
std::string JoinLines(const std::vector<std::string>& aLines) {
  if (aLines.empty())
    return "(none)";
  std::string text;
  for (std::size_t i = 0; i < aLines.size(); ++i) {
    if (i > 0)
      text += "\r\n";
    text += aLines[i];
  }
  return text;
}

} // namespace

void TFontSummaryResources::SortByName() {
  // Stable, so paths that differ only in letter case keep the order they had.
  std::stable_sort(begin(), end(), [](const TFontSummaryResource& a, const TFontSummaryResource& b) {
    return CompareTextIgnoringAsciiCase(a.Path, b.Path) < 0;
  });
}

void TFontSummaryResources::RemoveDuplicates() {
  // Besides saving work, this keeps size() - 1 below from wrapping around on an empty list.
  if (size() < 2)
    return;
  // By name, and paths equal but for letter case in exact order, so that
  // every copy of a path lies next to the others.
  std::stable_sort(begin(), end(), [](const TFontSummaryResource& a, const TFontSummaryResource& b) {
    const int byName = CompareTextIgnoringAsciiCase(a.Path, b.Path);
    return byName != 0 ? byName < 0 : a.Path < b.Path;
  });
  // Compares each entry with its right neighbour from the back and erases the left one of an equal
  // pair. The last of a run survives, with its own PathId and Available: for A1, A2, B the step at
  // index 0 erases A1 and leaves A2, B.
  for (std::size_t i = size() - 1; i-- > 0;)
    if ((*this)[i].Path == (*this)[i + 1].Path)
      erase(begin() + static_cast<std::ptrdiff_t>(i));
}

std::string TFontSummaryResources::ToString() const {
  std::vector<std::string> lines;
  // Each bar is replaced, however many there are, so "a|b" shows as "a + b" without a call to
  // SplitPairedPath.
  for (const TFontSummaryResource& resource : *this) {
    std::string line;
    for (char c : resource.Path)
      line += c == '|' ? std::string(" + ") : std::string(1, c);
    lines.push_back(std::move(line));
  }
  return JoinLines(lines);
}

std::string TFontSummaryGroups::ToString() const {
  std::vector<std::string> lines;
  for (const TFontSummaryGroup& group : *this)
    lines.push_back(group.Path);
  return JoinLines(lines);
}

// Summaries without the resources bit pass through unchanged, and none is removed from the list,
// even when all its resources are dropped.
void TFontSummaryList::ValidateResources() {
  for (auto& summary : *this)
    summary->ValidateResources();
}

namespace {

// The one place that fixes the list's layout. It calls each pointer without a check, so the list
// must hold no null entries.
void WriteList(const TFontSummaryList& aList, TBinarySerializer& aSerializer) {
  aSerializer.WriteInteger(static_cast<std::int32_t>(aList.size()));
  for (const auto& summary : aList)
    summary->Serialize(aSerializer);
}

} // namespace

std::string TFontSummaryList::Serialize() const {
  TBinarySerializer serializer;
  WriteList(*this, serializer);
  return serializer.AsRawByteString();
}

// Makes a full pass over the list with a serializer that counts. Call it just before SerializeInto
// and change nothing in between, or the block will not fit the bytes.
std::size_t TFontSummaryList::SerializedSize() const {
  TCountingSerializer counter;
  WriteList(*this, counter);
  return static_cast<std::size_t>(counter.Counted());
}

void TFontSummaryList::SerializeInto(void* aBuffer, std::size_t aSize) const {
  TBlockSerializer writer(aBuffer, aSize);
  WriteList(*this, writer);
  writer.Finish();
}

void TFontSummaryList::DeSerialize(std::string_view aString) { DeSerialize(aString.data(), aString.size()); }

void TFontSummaryList::DeSerialize(const void* aBuffer, std::size_t aSize) {
  // Works on its own copy of the bytes, so the caller's block need not outlast the construction of
  // the reader.
  TBinaryDeSerializer reader(std::string(static_cast<const char*>(aBuffer), aSize));
  // A summary takes at least its id and block count (12 bytes).
  const std::uint32_t count = reader.ReadCount(12);
  // Entries already in the list stay in front of the new ones. A summary is added only after it
  // has been read completely.
  for (std::uint32_t i = 0; i < count; ++i) {
    auto summary = std::make_unique<TFontSummary>();
    summary->DeSerialize(reader);
    push_back(std::move(summary));
  }
}

} // namespace qv
