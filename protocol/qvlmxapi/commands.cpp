/*
 * Builds, wraps and accesses protocol packets held as one block, a fixed header followed by the
 * payload. The factories make sure that the block holds at least a header and set fTotalSize, on
 * which the later bounds checks rest. Header fields and 32-bit payload values are stored
 * little-endian, while byte ranges are copied as they are. Packets live by reference count:
 * UnrefCommand deletes one at zero, and the queue's destructor gives up the references it still
 * holds.
 */
#include "protocol/qvlmxapi/commands.h"

#include "platform/byteorder.h"

#include "foundation/utils/exceptionhandler.h"

#include <cstring>
#include <memory>

namespace qv {

using platform::GetLE32;
using platform::PutLE32;

TQVLMXCommand* TQVLMXCommand::Create(std::uint32_t aSize) {
  // Where size_t has 64 bits the sum cannot wrap: a payload of 4294967227 bytes plus the 68-byte
  // header gives exactly 0xFFFFFFFF and passes, one byte more raises.
  const std::size_t total = std::size_t(kHeaderSize) + aSize;
  if (total > 0xFFFFFFFFu)
    RaiseError("Create: a packet of %d payload bytes is too large", {static_cast<int64_t>(aSize)});
  // The guard frees the packet if allocating the block throws; release() then passes the initial
  // reference to the caller.
  std::unique_ptr<TQVLMXCommand> command(new TQVLMXCommand());
  command->fHeader.Data = std::make_unique<std::uint8_t[]>(total);  // zeroed
  command->fHeader.Capacity = total;
  command->fTotalSize = static_cast<std::uint32_t>(total);
  // fTotalSize must be set before this, because SetField raises while it is below the header size.
  command->SetField(hoDataSize, aSize);
  return command.release();
}

TQVLMXCommand* TQVLMXCommand::CreateCopyBuffer(const void* aBuffer, std::uint32_t aSize) {
  TQVLMXCommand* command = Create(aSize);
  // With no payload aBuffer is not touched, so it may be null.
  if (aSize > 0)
    std::memcpy(command->fHeader.Data.get() + kHeaderSize, aBuffer, aSize);
  return command;
}

TQVLMXCommand* TQVLMXCommand::CreateFromPacket(TQVLMXPacketBlock&& aPacket, std::size_t aSize) {
  // Moving the block into a local first means that each refusal below frees it, as the exception
  // unwinds.
  TQVLMXPacketBlock block = std::move(aPacket);
  if (aSize < kHeaderSize)
    RaiseError("CreateFromPacket: a message of %d bytes is shorter than a packet header",
               {static_cast<int64_t>(aSize)});
  // fTotalSize has 32 bits, hence the second test. aSize may be smaller than the capacity; the
  // packet's length is aSize, not the capacity.
  if (aSize > block.Capacity || aSize > 0xFFFFFFFFu || !block.Data)
    RaiseError("CreateFromPacket: a message of %d bytes does not fit its block of %d bytes",
               {static_cast<int64_t>(aSize), static_cast<int64_t>(block.Capacity)});
  std::unique_ptr<TQVLMXCommand> command(new TQVLMXCommand());
  command->fHeader = std::move(block);
  command->fTotalSize = static_cast<std::uint32_t>(aSize);
  return command.release();
}

TQVLMXCommand* TQVLMXCommand::CreateFromPacket(const void* aPacket, std::size_t aSize) {
  // Checked before the copy, so that a short message costs no allocation.
  if (aSize < kHeaderSize)
    RaiseError("CreateFromPacket: a message of %d bytes is shorter than a packet header",
               {static_cast<int64_t>(aSize)});
  TQVLMXPacketBlock block = TQVLMXPacketBlock::Allocate(aSize);
  std::memcpy(block.Data.get(), aPacket, aSize);
  return CreateFromPacket(std::move(block), aSize);
}

TQVLMXCommand::~TQVLMXCommand() { ClearData(); }

std::int32_t TQVLMXCommand::RefInc() { return fRefCount.fetch_add(1) + 1; }
std::int32_t TQVLMXCommand::RefDec() { return fRefCount.fetch_sub(1) - 1; }

void TQVLMXCommand::ClearData() {
  fHeader.Data.reset();
  fHeader.Capacity = 0;
  // Field and PayloadSize go by this value, so zeroing it keeps them from following the null Data.
  fTotalSize = 0;
}

TQVLMXPacketHeader TQVLMXCommand::Header() const {
  CheckRange(0, kHeaderSize);
  return TQVLMXPacketHeader::Decode(fHeader.Data.get());
}

// The header lies inside every packet that has a block (creation checks
// that); after ClearData there is nothing to read.
std::uint32_t TQVLMXCommand::Field(std::size_t aOffset) const {
  if (fTotalSize < kHeaderSize)
    RaiseError("Packet has no header (cleared)");
  return GetLE32(fHeader.Data.get() + aOffset);
}

void TQVLMXCommand::SetField(std::size_t aOffset, std::uint32_t aValue) {
  if (fTotalSize < kHeaderSize)
    RaiseError("Packet has no header (cleared)");
  PutLE32(fHeader.Data.get() + aOffset, aValue);
}

std::uint32_t TQVLMXCommand::GetTag(std::uint8_t aIndex) const {
  if (aIndex > 3)
    throw Exception(SafeFormat("Tag index out of range %d", {aIndex}), QV_CALLER_ADDRESS());
  // The tags lie one after another, 4 bytes each, so index 2 is read at hoTags + 8.
  return Field(hoTags + 4u * aIndex);
}

void TQVLMXCommand::SetTag(std::uint8_t aIndex, std::uint32_t aValue) {
  if (aIndex > 3)
    throw Exception(SafeFormat("Tag index out of range %d", {aIndex}), QV_CALLER_ADDRESS());
  SetField(hoTags + 4u * aIndex, aValue);
}

std::span<const std::uint8_t> TQVLMXCommand::Payload() const {
  // Also covers a cleared packet, whose Data is null.
  if (PayloadSize() == 0)
    return {};
  return {fHeader.Data.get() + kHeaderSize, PayloadSize()};
}

std::span<std::uint8_t> TQVLMXCommand::MutablePayload() {
  if (PayloadSize() == 0)
    return {};
  return {fHeader.Data.get() + kHeaderSize, PayloadSize()};
}

bool TQVLMXCommand::HasPayload(std::size_t aOffset, std::size_t aCount) const {
  const std::size_t size = PayloadSize();
  // Subtracting after the first test avoids the overflow that aOffset + aCount could have. With 10
  // payload bytes, offset 8 and count 4 fail (4 > 2), while offset 10 and count 0 pass.
  return aOffset <= size && aCount <= size - aOffset;
}

void TQVLMXCommand::CheckRange(std::size_t aOffset, std::size_t aCount) const {
  if (aOffset == 0 && aCount == kHeaderSize) {
    if (fTotalSize < kHeaderSize)
      RaiseError("Packet has no header (cleared)");
    return;
  }
  if (!HasPayload(aOffset, aCount))
    RaiseError("Packet payload too short: %d bytes at offset %d, but only %d arrived",
               {static_cast<int64_t>(aCount), static_cast<int64_t>(aOffset), PayloadSize()});
}

std::uint32_t TQVLMXCommand::ReadUInt32(std::size_t aOffset) const {
  CheckRange(aOffset, 4);
  return GetLE32(fHeader.Data.get() + kHeaderSize + aOffset);
}

std::uint8_t TQVLMXCommand::ReadUInt8(std::size_t aOffset) const {
  CheckRange(aOffset, 1);
  return fHeader.Data[kHeaderSize + aOffset];
}

std::span<const std::uint8_t> TQVLMXCommand::ReadBytes(std::size_t aOffset, std::size_t aCount) const {
  CheckRange(aOffset, aCount);
  if (aCount == 0)
    return {};
  return {fHeader.Data.get() + kHeaderSize + aOffset, aCount};
}

void TQVLMXCommand::WriteUInt32(std::size_t aOffset, std::uint32_t aValue) {
  CheckRange(aOffset, 4);
  PutLE32(fHeader.Data.get() + kHeaderSize + aOffset, aValue);
}

void TQVLMXCommand::WriteUInt8(std::size_t aOffset, std::uint8_t aValue) {
  CheckRange(aOffset, 1);
  fHeader.Data[kHeaderSize + aOffset] = aValue;
}

void TQVLMXCommand::WriteBytes(std::size_t aOffset, const void* aData, std::size_t aCount) {
  CheckRange(aOffset, aCount);
  if (aCount > 0)
    std::memcpy(fHeader.Data.get() + kHeaderSize + aOffset, aData, aCount);
}

std::int32_t UnrefCommand(TQVLMXCommand* aCommand) {
  if (!aCommand)
    return 0;
  // The decision rests on the value this decrement returned, not on a second read of the count, so
  // of two threads releasing together only one sees 0 and deletes.
  std::int32_t count = aCommand->RefDec();
  if (count < 0)
    TExceptionHandler::StoreInfo("UnrefCommand", "Negative value not allowed!");
  else if (count == 0)
    delete aCommand;
  return count;
}

TQVLMXCommandList::~TQVLMXCommandList() {
  // The base list and its lock still exist here, since a base is destroyed after its derived
  // class. A packet that someone else still references outlives the list.
  Acquire();
  for (std::size_t i = 0; i < Count(); ++i)
    UnrefCommand(Items(i));
  Release();
}

} // namespace qv
