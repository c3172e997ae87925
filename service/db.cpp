/*
 * Holds query results compactly and ties queries, result sets and transactions to their
 * connection. A row is built as one record in chunked memory: BeginRow reserves the row header and
 * its field slots, AddBytes or AddReference fills the slots in order, with longer values appended
 * behind them, and EndRow turns the record into objects. Fields find such values by relative
 * distance, so a growing record can be copied to a larger chunk. Record memory is freed by whole
 * chunks. The connection lists its queries and result sets by plain pointer, and whichever side
 * goes first cuts the link.
 */
#include "service/db.h"

#include "foundation/rtl/format.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <strings.h>

namespace qv {

const char* DBDataTypeName(int aType) {
  switch (aType) {
    case ddtBlob: return "BLOB";
    case ddtInteger: return "INTEGER";
    case ddtInt64: return "INT64";
    case ddtBoolean: return "BOOLEAN";
    case ddtString: return "STRING";
    case ddtFloat: return "FLOAT";
    case ddtNull: return "NULL";
    default: return "UNKNOWN";
  }
}

// ---------------------------------------------------------------- TDBField

namespace {

// Copies through memcpy because values are packed behind each other in a row without alignment, so
// a direct typed read could be misaligned.
template <class T>
T Load(const uint8_t* aData) {
  T value;
  std::memcpy(&value, aData, sizeof(T));
  return value;
}

} // namespace

// fBits starts as an empty inline field because SetData releases the old content first and would
// otherwise test uninitialised bits.
TDBField::TDBField(const void* aData, uint32_t aSize, TDBDataType aType) : fBits(Head(kInline, ddtUnknown, 0)) {
  SetData(aData, aType, aSize);
}

TDBField::~TDBField() {
  Release();
}

// Only a kHeap field owns memory. Its fBits is the plain block address, whose low two bits are
// zero through the alignment of operator new, so they serve as the kind. Resetting fBits
// afterwards makes a second call harmless.
void TDBField::Release() {
  if ((fBits & 3) == kHeap)
    ::operator delete(reinterpret_cast<void*>(static_cast<uintptr_t>(fBits)));
  fBits = Head(kInline, ddtUnknown, 0);
}

// SizeFits settles the normal case; the switch only finds the message for a refused size. STRING
// counts bytes of UTF-16, so 6 bytes are three units and 5 are an error. BLOB has no rule here.
void TDBField::CheckSize(TDBDataType aType, uint32_t aSize) {
  if (SizeFits(aType, aSize))
    return;
  switch (aType) {
    case ddtInteger:
      if (aSize != 4) RaiseError("Create: Invalid field size for INTEGER");
      break;
    case ddtInt64:
      if (aSize != 8) RaiseError("Create: Invalid field size for INT64");
      break;
    case ddtBoolean:
      if (aSize != 1) RaiseError("Create: Invalid field size for BOOLEAN");
      break;
    case ddtString:
      if (aSize % 2 != 0) RaiseError("Create: Invalid field size for STRING");
      break;
    case ddtFloat:
      if (aSize != 8) RaiseError("Create: Invalid field size for FLOAT");
      break;
    case ddtNull:
      if (aSize != 0) RaiseError("Create: Invalid field size for NULL");
      break;
    default:
      break;
  }
}

// Packs a field whose bytes lie elsewhere. The upper 32 bits hold the signed distance from the
// field: -16 is stored as 0xFFFFFFF0. Up to kNearMax the size sits in the head and the distance
// leads to the bytes; above it the head says 0 and the distance leads to an 8-byte prefix with the
// real size and a further distance.
uint64_t TDBField::NearBits(TDBDataType aType, uint32_t aSize, int64_t aDistance) {
  if (aDistance < INT32_MIN || aDistance > INT32_MAX)
    RaiseError("Create: Field of %u bytes is too far from its bytes", {aSize});
  const TKind kind = aSize > kNearMax ? kNearLong : kNear;
  return Head(kind, aType, kind == kNear ? aSize : 0) |
         static_cast<uint64_t>(static_cast<uint32_t>(static_cast<int32_t>(aDistance))) << 32;
}

// The old value is released first, so aData must not point into this field's own block. If the
// size is refused or the allocation fails, the field is left empty with type ddtUnknown.
void TDBField::SetData(const void* aData, TDBDataType aType, uint32_t aSize) {
  Release();
  CheckSize(aType, aSize);
  if (aSize <= kInlineMax) {
    fBits = InlineBits(aData, aType, aSize);
    return;
  }
  // A private field and its bytes in one allocation.
  const uint32_t head = aSize > kNearMax ? 8 : 0;  // size and distance of a long value
  auto* block = static_cast<uint8_t*>(::operator new(sizeof(TDBField) + head + aSize));
  uint8_t* bytes = block + sizeof(TDBField) + head;
  std::memcpy(bytes, aData, aSize);
  if (head) {
    // Counted from the start of the prefix, so 8 steps just over the prefix to the bytes behind
    // it.
    const int32_t distance = 8;
    std::memcpy(block + sizeof(TDBField), &aSize, 4);
    std::memcpy(block + sizeof(TDBField) + 4, &distance, 4);
  }
  // The block begins with a field of its own that refers to the bytes behind it. It owns nothing,
  // so Release can free the block without running its destructor.
  new (block) TDBField(TBits{NearBits(aType, aSize, static_cast<int64_t>(sizeof(TDBField)))});
  fBits = reinterpret_cast<uintptr_t>(block);
}

bool TDBField::AsBool() const {
  const TView v = View();
  switch (v.type) {
    case ddtInteger: return Load<int32_t>(v.data) != 0;
    case ddtInt64: return Load<int64_t>(v.data) != 0;
    case ddtBoolean:
      if (v.size != 1) RaiseError("GetBool: Invalid field size for BOOLEAN");
      return v.data[0] != 0;
    // Exactly one UTF-16 unit is accepted, read low byte first: 0, N or n is false, 1, Y or y is
    // true. Longer text such as "True" raises, as does another letter.
    case ddtString: {
      if (v.size != 2) RaiseError("GetBool: Invalid field size for BOOLEAN");
      const char16_t c = static_cast<char16_t>(v.data[0] | (v.data[1] << 8));
      if (c == u'0' || c == u'N' || c == u'n') return false;
      if (c == u'1' || c == u'Y' || c == u'y') return true;
      RaiseError("GetBool: Invalid field value for BOOLEAN");
    }
    default:
      RaiseError("GetBool: Cannot convert %s field to BOOLEAN", {DBDataTypeName(v.type)});
  }
}

// INT64 is refused even when the value would fit, so nothing is cut off silently. BOOLEAN gives
// its stored byte.
int32_t TDBField::AsInteger() const {
  const TView v = View();
  switch (v.type) {
    case ddtInteger: return Load<int32_t>(v.data);
    case ddtBoolean: return v.data[0];
    default:
      RaiseError("GetInteger: Cannot convert %s field to INTEGER", {DBDataTypeName(v.type)});
  }
}

// Reads the same four bytes as AsInteger without a sign: a stored -1 comes back as 4294967295.
uint32_t TDBField::AsCardinal() const {
  const TView v = View();
  switch (v.type) {
    case ddtInteger: return Load<uint32_t>(v.data);
    case ddtBoolean: return v.data[0];
    default:
      RaiseError("GetInteger: Cannot convert %s field to INTEGER", {DBDataTypeName(v.type)});
  }
}

int64_t TDBField::AsInt64() const {
  const TView v = View();
  switch (v.type) {
    // Loaded as signed, so a negative INTEGER keeps its value when widened.
    case ddtInteger: return Load<int32_t>(v.data);
    case ddtInt64: return Load<int64_t>(v.data);
    case ddtBoolean: return v.data[0];
    default:
      RaiseError("GetInteger: Cannot convert %s field to INT64", {DBDataTypeName(v.type)});
  }
}

// Goes through the signed value, so an INTEGER of -1 becomes 18446744073709551615, not the
// 4294967295 that AsCardinal gives. The type is tested here first so that other types raise from
// this method.
uint64_t TDBField::AsUInt64() const {
  switch (DataType()) {
    case ddtInteger:
    case ddtInt64:
    case ddtBoolean:
      return static_cast<uint64_t>(AsInt64());
    default:
      RaiseError("GetInteger: Cannot convert %s field to INT64", {DBDataTypeName(DataType())});
  }
}

double TDBField::AsFloat() const {
  const TView v = View();
  switch (v.type) {
    case ddtInteger: return Load<int32_t>(v.data);
    // A double holds whole numbers exactly up to 2^53; larger INT64 values are rounded.
    case ddtInt64: return static_cast<double>(Load<int64_t>(v.data));
    case ddtBoolean: return v.data[0];
    case ddtFloat: return Load<double>(v.data);
    default:
      RaiseError("GetFloat: Cannot convert %s field to FLOAT", {DBDataTypeName(v.type)});
  }
}

// The result is UTF-8 in spite of the name. A BLOB is read as UTF-16 like a STRING, and halving
// the size drops an odd last byte. NULL raises instead of giving an empty text.
std::string TDBField::AsWideString() const {
  const TView v = View();
  switch (v.type) {
    case ddtBlob:
    case ddtString: return Utf16LEToUtf8(v.data, v.size / 2);
    case ddtInteger: return IntToStr(Load<int32_t>(v.data));
    case ddtInt64: return IntToStr(Load<int64_t>(v.data));
    case ddtBoolean: return v.data[0] != 0 ? "True" : "False";
    case ddtFloat: return FloatToStr(Load<double>(v.data));
    default:
      RaiseError("GetWideString: Cannot convert %s field to WIDESTRING", {DBDataTypeName(v.type)});
  }
}

// ------------------------------------------------------------------ TDBRow

TDBRow::TDBRow(TDBResultSet* aOwner) : fOwner(aOwner) {
  if (!aOwner)
    RaiseError("Create: Owner cannot be nil");
  fLoose = std::make_unique<std::vector<TDBFieldPtr>>();
}

TDBRow::~TDBRow() = default;

void TDBRow::FieldOutOfBounds(int aIndex) {
  detail::RaiseAt<EDBRowFieldOutOfBounds>(SafeFormat("Field index out of bounds \"%d\"", {aIndex}),
                                          QV_CALLER_ADDRESS());
}

// Works only on a row made with the public constructor, which keeps its fields in fLoose; fCount
// follows the vector after each addition.
void TDBRow::AddField(TDBFieldPtr aField) {
  if (!fLoose)
    RaiseError("AddField: The row is complete");
  fLoose->push_back(std::move(aField));
  fCount = static_cast<uint32_t>(fLoose->size());
}

void TDBRow::ReserveFields(size_t aCount) {
  if (fLoose)
    fLoose->reserve(aCount);
}

// ------------------------------------------------------------ TDBRowMemory

struct TDBRowMemory::TChunk {
  TChunk* next;
  size_t size;    // bytes after the header
  size_t mapped;  // length of the chunk's own mapping; 0 for one from the heap
};

namespace {

// Fixed at 32 so that the data behind the header starts aligned; NewChunk checks that TChunk fits.
constexpr size_t kChunkHeader = 32;
constexpr size_t kFirstChunk = 1024;
// Chunks up to this size come from the heap; the newest of them stays when
// the result set is cleared.
constexpr size_t kLargestHeapChunk = size_t(1) << 20;
// Larger chunks are mappings of their own, in whole huge pages where the
// system offers them: a page fault then brings 2 MiB instead of 4 KiB, and
// filling a result set of many megabytes is not spent in faults.
constexpr size_t kHugePage = size_t(2) << 20;
// Limits the doubling only; a single request above it still gets a chunk large enough.
constexpr size_t kLargestChunk = size_t(8) << 20;

// Rounds up to a multiple of 8: an address ending in 13 goes to 16, and one already aligned stays.
uint8_t* AlignUp(uint8_t* aPointer) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(aPointer) + 7) & ~uintptr_t(7));
}

size_t RoundUp(size_t aSize, size_t aUnit) {
  return (aSize + aUnit - 1) / aUnit * aUnit;
}

// aLength bytes (a multiple of kHugePage) mapped at a kHugePage boundary.
void* MapHugePages(size_t aLength) {
  // mmap promises only small-page alignment, so one huge page extra is mapped and the surplus cut
  // off. For 4 MiB mapped at 3 MiB, the range is 3 to 9 MiB; start becomes 4, and 3 to 4 and 8 to
  // 9 are unmapped.
  void* mapping = ::mmap(nullptr, aLength + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED)
    throw std::bad_alloc();
  auto* begin = static_cast<uint8_t*>(mapping);
  auto* start = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(begin), kHugePage));
  if (start > begin)
    ::munmap(begin, static_cast<size_t>(start - begin));
  if (const size_t tail = static_cast<size_t>(begin + aLength + kHugePage - (start + aLength)))
    ::munmap(start + aLength, tail);
  ::madvise(start, aLength, MADV_HUGEPAGE);  // a system without them keeps small pages
  return start;
}

} // namespace

void TDBRowMemory::FreeChunk(TChunk* aChunk) {
  if (aChunk->mapped)
    ::munmap(aChunk, aChunk->mapped);
  else
    ::operator delete(aChunk);
}

TDBRowMemory::~TDBRowMemory() {
  while (fChunks) {
    TChunk* next = fChunks->next;
    FreeChunk(fChunks);
    fChunks = next;
  }
}

// Starts a chunk and makes it current; what was left in the previous one stays unused. Without
// large requests the sizes run 1024, 2048 and so on, doubling per chunk. The members change only
// after the memory was obtained, so a failed allocation leaves the current chunk in use.
uint8_t* TDBRowMemory::NewChunk(size_t aMinimum) {
  static_assert(sizeof(TChunk) <= kChunkHeader);
  if (fNextSize == 0)
    fNextSize = kFirstChunk;
  size_t size = std::max(fNextSize, RoundUp(aMinimum, 8));
  TChunk* chunk;
  size_t mapped = 0;
  if (size > kLargestHeapChunk) {
    // The header counts towards the mapping: a size of 2 MiB plus 32 bytes rounds up to 4 MiB, and
    // size then grows to 4 MiB less 32 so that the remainder is used too.
    mapped = RoundUp(kChunkHeader + size, kHugePage);
    size = mapped - kChunkHeader;
    chunk = static_cast<TChunk*>(MapHugePages(mapped));
  } else {
    chunk = static_cast<TChunk*>(::operator new(kChunkHeader + size));
  }
  chunk->next = fChunks;
  chunk->size = size;
  chunk->mapped = mapped;
  fChunks = chunk;
  fNextSize = std::min(fNextSize * 2, kLargestChunk);
  fCursor = reinterpret_cast<uint8_t*>(chunk) + kChunkHeader;
  fLimit = fCursor + size;
  return fCursor;
}

uint8_t* TDBRowMemory::Allocate(size_t aSize) {
  uint8_t* at = AlignUp(fCursor);
  // Aligning can carry the pointer past fLimit, so that is tested before the subtraction, whose
  // negative result would turn into a huge size_t.
  if (!fCursor || at > fLimit || aSize > static_cast<size_t>(fLimit - at))
    at = NewChunk(aSize);
  fCursor = at + aSize;
  return at;
}

// Appends to the record that was allocated last, which must end at fCursor. The new bytes are not
// aligned, as they continue the record directly. When the chunk is full, aRecord is changed to the
// new place, so a pointer the caller took into the old record is stale.
uint8_t* TDBRowMemory::Extend(uint8_t*& aRecord, size_t aSize) {
  if (aSize <= static_cast<size_t>(fLimit - fCursor)) {
    uint8_t* at = fCursor;
    fCursor += aSize;
    return at;
  }
  // The record moves whole: the distances inside it stay true.
  const size_t length = static_cast<size_t>(fCursor - aRecord);
  uint8_t* moved = NewChunk(length + aSize);
  std::memcpy(moved, aRecord, length);
  aRecord = moved;
  fCursor = moved + length + aSize;
  return moved + length;
}

void TDBRowMemory::Clear() {
  // The newest chunk stays for the next rows when it is one from the heap.
  TChunk* keep = fChunks && !fChunks->mapped ? fChunks : nullptr;
  TChunk* chunk = keep ? keep->next : fChunks;
  while (chunk) {
    TChunk* next = chunk->next;
    FreeChunk(chunk);
    chunk = next;
  }
  fChunks = keep;
  if (keep) {
    keep->next = nullptr;
    fCursor = reinterpret_cast<uint8_t*>(keep) + kChunkHeader;
    fLimit = fCursor + keep->size;
    // Growth resumes from the kept chunk: after one of 64 KiB the next has 128 KiB.
    fNextSize = std::min(2 * keep->size, kLargestChunk);
  } else {
    fCursor = fLimit = nullptr;
    fNextSize = 0;
  }
}

// ------------------------------------------------------------ TDBResultSet

namespace {
// A row index longer than this is given back when the result set is cleared.
constexpr size_t kKeptRowIndex = 64 * 1024;
} // namespace

TDBResultSet::~TDBResultSet() {
  if (fDBConn)
    fDBConn->UnregisterResultSet(this);
}

// Hands out the current row and moves on. With two rows the cursor goes 0, 1, -1, and -1 stands
// for no current row until Rewind or SelectRow sets it again.
bool TDBResultSet::FetchRow(TDBRow*& aRow) {
  aRow = CurrentRow();
  if (!aRow)
    return false;
  ++fCurrentRow;
  if (fCurrentRow >= NumRows())
    fCurrentRow = -1;
  return true;
}

// Leaves the cursor on the row after aIndex, so FetchRow can carry on from there. A bad index
// gives null and false and does not move the cursor.
bool TDBResultSet::FetchRowById(int aIndex, TDBRow*& aRow) {
  aRow = nullptr;
  return SelectRow(aIndex) && FetchRow(aRow);
}

void TDBResultSet::Clear() {
  // The rows of the memory go with it, unfreed one by one: they own nothing.
  fRecord = nullptr;
  fRecordFields = fRecordNext = 0;
  fColumns.clear();
  fRows.clear();
  if (fRows.capacity() > kKeptRowIndex)
    fRows.shrink_to_fit();
  fLooseRows.clear();
  fMemory.Clear();
  fCurrentRow = -1;
}

bool TDBResultSet::SelectRow(int aRowIndex) {
  if (aRowIndex < 0 || aRowIndex >= NumRows())
    return false;
  fCurrentRow = aRowIndex;
  return true;
}

// With five rows and the cursor on 3, a jump of -3 reaches row 0, while a jump of 2 would reach 5
// and is refused. A refused jump, including one of 0, leaves the cursor where it was.
bool TDBResultSet::JumpRows(int aCount) {
  if (fCurrentRow < 0 || aCount == 0)
    return false;
  const std::ptrdiff_t target = fCurrentRow + aCount;
  if (target < 0 || target >= NumRows())
    return false;
  fCurrentRow = target;
  return true;
}

void TDBResultSet::Rewind() {
  fCurrentRow = fRows.empty() ? -1 : 0;
}

std::string TDBResultSet::GetColumnName(int aIndex) const {
  if (aIndex < 0 || aIndex >= ColumnCount())
    RaiseError("GetColumnName: TDBResultSet.GetColumnName: Column index out of bounds %d", {aIndex});
  return fColumns[aIndex].first;
}

// Case is ignored and the first of several equal names wins. Lengths are compared first, since
// strncasecmp alone would accept a column name that is only the beginning of aName.
int TDBResultSet::GetColumnIndex(std::string_view aName) const {
  for (size_t i = 0; i < fColumns.size(); ++i) {
    const std::string& name = fColumns[i].first;
    if (name.size() == aName.size() && strncasecmp(name.data(), aName.data(), name.size()) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

int TDBResultSet::GetColumnTypeIndex(int aIndex) const {
  if (aIndex < 0 || aIndex >= ColumnCount())
    RaiseError("GetColumnTypeIndex: Column index out of bounds %d", {aIndex});
  return fColumns[aIndex].second;
}

// Returns the number that was given to AddColumn for the type, not a text; an unknown name raises
// instead of giving -1.
int TDBResultSet::GetColumnTypeName(std::string_view aName) const {
  const int index = GetColumnIndex(aName);
  if (index < 0)
    RaiseError("GetColumnTypeName: Column does not exist \"%s\"", {aName});
  return fColumns[index].second;
}

void TDBResultSet::AddColumn(std::string aName, int aTypeValue) {
  fColumns.emplace_back(std::move(aName), aTypeValue);
}

void TDBResultSet::AddRow(std::unique_ptr<TDBRow> aRow) {
  if (!aRow)
    return;
  // fRows lists each row in order, fLooseRows owns those made outside the memory. If taking
  // ownership fails, the pointer is removed again so that it cannot dangle.
  fRows.push_back(aRow.get());
  try {
    fLooseRows.push_back(std::move(aRow));
  } catch (...) {
    fRows.pop_back();
    throw;
  }
}

size_t TDBResultSet::RowBlockSize(uint32_t aFieldCount) {
  return sizeof(TDBRow) + static_cast<size_t>(aFieldCount) * sizeof(TDBField);
}

// An unfinished row is dropped first. The slots are reserved for all fields at once, because the
// values appended later must come behind the last slot.
void TDBResultSet::BeginRow(uint32_t aFieldCount) {
  CancelRow();
  fRecord = fMemory.Allocate(RowBlockSize(aFieldCount));
  fRecordFields = aFieldCount;
  fRecordNext = 0;
  fRecordRefers = false;
}

// Returns an offset from the record's start, not a pointer, because appending the value may move
// the record. A refused size uses up no slot, as the count advances only after the check.
size_t TDBResultSet::NextSlot(TDBDataType aType, uint32_t aSize) {
  if (!fRecord || fRecordNext >= fRecordFields)
    RaiseError("AddValue: No field left in the row");
  TDBField::CheckSize(aType, aSize);
  return sizeof(TDBRow) + static_cast<size_t>(fRecordNext++) * sizeof(TDBField);
}

uint8_t* TDBResultSet::ExtendRecord(size_t aSize) {
  uint8_t* const before = fRecord;
  uint8_t* at = fMemory.Extend(fRecord, aSize);
  // Bytes outside the record do not move with it, so a distance already stored for them would be
  // wrong after the copy.
  if (fRecord != before && fRecordRefers)
    RaiseError("AddValue: A row that refers to its source cannot move");
  return at;
}

// Chooses the form by size: small values go into the slot itself, middle ones behind the record,
// and long ones there too after a prefix with size and distance. The slot is written last, at the
// record's possibly new address.
void TDBResultSet::AddBytes(const void* aData, uint32_t aSize, TDBDataType aType) {
  const size_t slot = NextSlot(aType, aSize);
  uint64_t bits;
  if (aSize <= TDBField::kInlineMax) {
    bits = TDBField::InlineBits(aData, aType, aSize);
  } else if (aSize <= TDBField::kNearMax) {
    uint8_t* at = ExtendRecord(aSize);
    std::memcpy(at, aData, aSize);
    bits = TDBField::NearBits(aType, aSize, (at - fRecord) - static_cast<ptrdiff_t>(slot));
  } else {
    uint8_t* at = ExtendRecord(8 + static_cast<size_t>(aSize));
    const int32_t distance = 8;
    std::memcpy(at, &aSize, 4);
    std::memcpy(at + 4, &distance, 4);
    std::memcpy(at + 8, aData, aSize);
    // Leads from the slot to the prefix at the start of the added bytes; the distance inside the
    // prefix then leads on to the value.
    bits = TDBField::NearBits(aType, aSize, (at - fRecord) - static_cast<ptrdiff_t>(slot));
  }
  std::memcpy(fRecord + slot, &bits, sizeof bits);
}

// Stores where the value lies instead of copying it, so the source bytes must stay in place and
// unchanged as long as the row is used. Values of up to kInlineMax bytes are copied, as they fit
// into the slot.
void TDBResultSet::AddReference(const void* aData, uint32_t aSize, TDBDataType aType) {
  if (aSize <= TDBField::kInlineMax) {
    AddValue(aData, aSize, aType);
    return;
  }
  const size_t slot = NextSlot(aType, aSize);
  // Set before ExtendRecord is called below, so that even the prefix of this first reference may
  // not move the record.
  fRecordRefers = true;
  const auto* bytes = static_cast<const uint8_t*>(aData);
  uint64_t bits;
  if (aSize <= TDBField::kNearMax) {
    bits = TDBField::NearBits(aType, aSize, bytes - (fRecord + slot));
  } else {
    uint8_t* at = ExtendRecord(8);
    // Measured from the prefix, not from the slot, and checked before narrowing because the source
    // may lie in a different chunk or outside fMemory.
    const int64_t distance = bytes - at;
    if (distance < INT32_MIN || distance > INT32_MAX)
      RaiseError("AddValue: Field of %u bytes is too far from its bytes", {aSize});
    const int32_t near = static_cast<int32_t>(distance);
    std::memcpy(at, &aSize, 4);
    std::memcpy(at + 4, &near, 4);
    bits = TDBField::NearBits(aType, aSize, (at - fRecord) - static_cast<ptrdiff_t>(slot));
  }
  std::memcpy(fRecord + slot, &bits, sizeof bits);
}

// Raises unless each reserved slot was filled, since an unfilled one would hold leftover memory.
// The row joins fRows only here, so a row still being built is not seen by readers.
TDBRow* TDBResultSet::EndRow() {
  if (!fRecord || fRecordNext != fRecordFields)
    RaiseError("EndRow: %d of %d fields given", {fRecordNext, fRecordFields});
  auto* row = new (fRecord) TDBRow(this, fRecordFields, TDBRow::TInBlock{});
  uint8_t* slot = fRecord + sizeof(TDBRow);
  for (uint32_t i = 0; i < fRecordFields; ++i, slot += sizeof(TDBField)) {
    // The slot holds raw bits so far. They are copied out before a field object is constructed
    // over the same bytes.
    uint64_t bits;
    std::memcpy(&bits, slot, sizeof bits);
    new (slot) TDBField(TDBField::TBits{bits});
  }
  fRecord = nullptr;
  fRecordFields = fRecordNext = 0;
  fRows.push_back(row);
  return row;
}

void TDBResultSet::CancelRow() {
  if (fRecord)
    fMemory.Release(fRecord);
  fRecord = nullptr;
  fRecordFields = fRecordNext = 0;
}

// Reserves room for the source and the rows that will refer to it in the same chunk, which keeps
// the distances short and avoids moving a record. The 8 extra bytes cover alignment: after a
// source of 13 bytes the first row starts at 16. aRowBytes must cover the rows' prefixes and
// copied values too.
uint8_t* TDBResultSet::AllocateSource(size_t aSize, size_t aRowBytes) {
  CancelRow();
  // One allocation for both; the rows start right after the source.
  uint8_t* source = fMemory.Allocate(aSize + 8 + aRowBytes);
  fMemory.Release(source + aSize);
  return source;
}

// ---------------------------------------------------------------- TDBQuery

TDBQuery::TDBQuery(TDBConnection* aConnection) : fConnection(aConnection) {
  if (!aConnection)
    RaiseError("Create: Cannot create a TDBQuery without a connection");
  aConnection->RegisterQuery(this);
}

// fConnection is null once the connection has detached the query, so a query may outlive its
// connection.
TDBQuery::~TDBQuery() {
  if (fConnection)
    fConnection->UnregisterQuery(this);
}

void TDBQuery::Detach() {
  fConnection = nullptr;
}

bool TDBQuery::Prepare(std::string_view aFormat, TVarArgs aArgs) {
  return Prepare(std::string_view(Format(aFormat, aArgs)));
}

bool TDBQuery::Reset() {
  fBindIndex = 0;
  return true;
}

bool TDBQuery::Bind(std::string_view aFormat, TDBBindArgs aArgs) {
  const TDBBindArg* args = aArgs.begin();
  const int count = static_cast<int>(aArgs.size());
  int next = 0;
  for (char letter : aFormat) {
    // With a connection the failure goes through Check, which also records and logs it; a detached
    // query can only raise. The letter 0 binds NULL and takes no argument, so "d0s" needs two.
    if (letter != '0' && fConnection)
      fConnection->Check(next < count, "Number of arguments differs from parameters");
    else if (letter != '0' && next >= count)
      RaiseError("Number of arguments differs from parameters");
    bool ok = false;
    switch (letter) {
      case '0':
        ok = BindNull();
        break;
      case 'd': {
        const TDBBindArg& a = args[next];
        // The argument's own kind decides between a 32-bit and a 64-bit bind; a kind that is no
        // integer raises.
        if (a.kind == TDBBindArg::bkInt32)
          ok = BindInteger(static_cast<int32_t>(a.i));
        else if (a.kind == TDBBindArg::bkInt64)
          ok = BindInt64(a.i);
        else
          RaiseError("Invalid argument type for \"d\" at index \"%d\"", {next});
        ++next;
        break;
      }
      case 'f': {
        const TDBBindArg& a = args[next];
        if (a.kind != TDBBindArg::bkDouble)
          RaiseError("Invalid argument type for \"f\" at index \"%d\"", {next});
        ok = BindDouble(a.d);
        ++next;
        break;
      }
      case 's': {
        const TDBBindArg& a = args[next];
        if (a.kind == TDBBindArg::bkText8) {
          ok = BindText(a.s);
        } else if (a.kind == TDBBindArg::bkChar8) {
          const char c = static_cast<char>(a.c);
          // A single character is bound as a text of length 1 through a view of the local
          // variable, which lives only for this call.
          ok = BindText(std::string_view(&c, 1));
        } else if (a.kind == TDBBindArg::bkText16) {
          ok = BindText(a.w);
        } else if (a.kind == TDBBindArg::bkChar16) {
          ok = BindText(std::u16string_view(&a.c, 1));
        } else {
          RaiseError("Invalid argument type for \"s\" at index \"%d\"", {next});
        }
        ++next;
        break;
      }
      default:
        RaiseError("Unknown format type \"%s\" at index \"%d\"", {std::string(1, letter), next});
    }
    if (!ok)
      return false;
  }
  return true;
}

// ----------------------------------------------------------- TDBConnection

TDBConnection::TDBConnection(std::string aConnectionName) : fName(std::move(aConnectionName)) {}

TDBConnection::TDBConnection(std::string_view aFormat, TVarArgs aArgs)
    : fName(SafeFormat(aFormat, aArgs)) {}

// Queries and result sets may still be alive in other hands. Clearing their link keeps their
// destructors from unregistering at a connection that no longer exists.
TDBConnection::~TDBConnection() {
  for (auto it = fQueries.rbegin(); it != fQueries.rend(); ++it)
    (*it)->Detach();
  fQueries.clear();
  std::lock_guard<std::mutex> guard(fResultSetsLock);
  for (TDBResultSet* rs : fResultSets)
    rs->fDBConn = nullptr;
}

bool TDBConnection::Disconnect() {
  // The queries belong to their creators; they lose their statements and
  // their link here, so none can reach a closed handle later.
  while (!fQueries.empty()) {
    // The query leaves the list before it is detached; its destructor later skips UnregisterQuery
    // because the link is null.
    TDBQuery* query = fQueries.back();
    fQueries.pop_back();
    query->Detach();
  }
  return true;
}

std::string TDBConnection::GetLastError() const {
  return fLastError;
}

bool TDBConnection::Query(std::string_view aFormat, TVarArgs aArgs, TDBResultSet* aResultSet) {
  return Query(std::string_view(SafeFormat(aFormat, aArgs)), aResultSet);
}

bool TDBConnection::MultiQuery(std::string_view aSQL, TDBResultSet* aResultSet) {
  std::vector<std::string> lines;
  std::string text(aSQL);
  // The added line end means that find succeeds for the last line too, so end is never npos.
  // "A\r\nB" becomes the lines A and B.
  text += '\n';
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return MultiQuery(lines, aResultSet);
}

bool TDBConnection::MultiQuery(const std::vector<std::string>& aLines, TDBResultSet* aResultSet) {
  auto blank = [](std::string_view s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
  };
  std::string statement;
  for (const std::string& line : aLines) {
    if (blank(line)) {
      // A blank line sends the lines collected so far as one statement; several blank lines in a
      // row send nothing more. The first failure stops the run, and statements already executed
      // are not undone here. All of them are given the same aResultSet.
      if (!blank(statement) && !Query(std::string_view(statement), aResultSet))
        return false;
      statement.clear();
    } else {
      statement += line;
      statement += '\n';
    }
  }
  return true;
}

// The caller owns the result set; the connection keeps a plain pointer that the result set's
// destructor takes out.
std::unique_ptr<TDBResultSet> TDBConnection::NewResultSet() {
  std::unique_ptr<TDBResultSet> rs = CreateResultSet();
  rs->fDBConn = this;
  // Declared after rs, so if push_back throws, the lock is released before rs is destroyed, whose
  // destructor takes the same non-recursive mutex.
  std::lock_guard<std::mutex> guard(fResultSetsLock);
  fResultSets.push_back(rs.get());
  return rs;
}

// Returns only when the condition holds, provided RaiseConnectionError raises. The message is kept
// in fLastError first, so GetLastError still gives it after the exception.
bool TDBConnection::Check(bool aCondition, std::string_view aMessage) {
  if (!aCondition) {
    fLastError = std::string(aMessage);
    LogError(fLastError);
    RaiseConnectionError(fLastError);
  }
  return aCondition;
}

bool TDBConnection::CheckFmt(bool aCondition, std::string_view aFormat, TVarArgs aArgs) {
  // The text is formatted only on failure, which keeps the normal path cheap.
  if (!aCondition)
    return Check(false, SafeFormat(aFormat, aArgs));
  return aCondition;
}

void TDBConnection::RaiseConnectionError(const std::string& aMessage) {
  RaiseError(aMessage);
}

void TDBConnection::UnregisterQuery(TDBQuery* aQuery) {
  auto it = std::find(fQueries.begin(), fQueries.end(), aQuery);
  if (it != fQueries.end())
    fQueries.erase(it);
}

void TDBConnection::UnregisterResultSet(TDBResultSet* aResultSet) {
  std::lock_guard<std::mutex> guard(fResultSetsLock);
  auto it = std::find(fResultSets.begin(), fResultSets.end(), aResultSet);
  if (it != fResultSets.end())
    fResultSets.erase(it);
}

// ---------------------------------------------------------- TDBTransaction

TDBTransaction::TDBTransaction(TDBConnection& aConnection) : fConnection(aConnection) {
  // If no transaction was begun, fOpen is false and neither Commit nor the destructor does
  // anything.
  fOpen = fConnection.TransactionBegin();
}

TDBTransaction::~TDBTransaction() {
  if (!fOpen)
    return;
  try {
    fConnection.TransactionRollback();
  } catch (...) {
    // The rollback's own failure is in the connection's last error.
  }
}

void TDBTransaction::Commit() {
  if (fOpen) {
    // fOpen is cleared only afterwards: when the commit raises, the destructor still rolls back.
    fConnection.TransactionCommit();
    fOpen = false;
  }
}

TDBSavepoint::TDBSavepoint(TDBConnection& aConnection, std::string aName)
    : fConnection(aConnection), fName(std::move(aName)) {
  fConnection.CheckFmt(fConnection.Query(std::string_view("SAVEPOINT \"" + fName + "\"")), "Query failed: %s",
                       {fConnection.GetLastError()});
}

TDBSavepoint::~TDBSavepoint() {
  if (fOpen)
    Rollback();
}

void TDBSavepoint::Release() {
  if (!fOpen)
    return;
  // Cleared before the query, so a failed release raises once and the destructor does not then try
  // a rollback.
  fOpen = false;
  fConnection.CheckFmt(fConnection.Query(std::string_view("RELEASE \"" + fName + "\"")), "Query failed: %s",
                       {fConnection.GetLastError()});
}

bool TDBSavepoint::Rollback() {
  if (!fOpen)
    return true;
  fOpen = false;
  try {
    // ROLLBACK TO undoes the changes but leaves the savepoint in place, so a RELEASE has to
    // follow. It is sent even when the first query returned false, and the result is true only if
    // both succeeded. Exceptions become false because the destructor calls this.
    const bool back = fConnection.Query(std::string_view("ROLLBACK TO \"" + fName + "\""));
    return fConnection.Query(std::string_view("RELEASE \"" + fName + "\"")) && back;
  } catch (...) {
    return false;
  }
}

} // namespace qv
