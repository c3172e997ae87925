#pragma once
// TQVLMXCommand: one protocol packet, header and payload in one block, shared
// between threads by an atomic reference count. Every read of a received
// packet is bounded by the bytes that actually arrived (TotalSize), never by
// what the header claims.
#include "foundation/lists/threadlist.h"
#include "foundation/utils/exceptions.h"
#include "protocol/qvlmxapi/packets.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace qv {

QV_DECLARE_EXCEPTION(EQVLMXCommandException, Exception);

class TQVLMXCommand : public TObjectEx {
  QV_OBJECT(TQVLMXCommand, EQVLMXCommandException)

public:
  static constexpr std::uint32_t kHeaderSize = TQVLMXPacketHeader::kWireSize;

  // Each starts with one reference, held by the caller.
  // A zeroed block of 68 + aSize bytes with DataSize = aSize.
  static TQVLMXCommand* Create(std::uint32_t aSize);
  static TQVLMXCommand* CreateEmpty() { return Create(0); }
  static TQVLMXCommand* CreateCopyBuffer(const void* aBuffer, std::uint32_t aSize);
  // Wraps a received message of aSize bytes, taking the block over. A message
  // shorter than the header, or longer than its block, is refused
  // (EQVLMXCommandException) and the block freed. DataSize is not compared
  // with aSize: the payload readers below bound every read by aSize.
  static TQVLMXCommand* CreateFromPacket(TQVLMXPacketBlock&& aPacket, std::size_t aSize);
  // The same with a copy of the caller's bytes.
  static TQVLMXCommand* CreateFromPacket(const void* aPacket, std::size_t aSize);

  TQVLMXCommand(const TQVLMXCommand&) = delete;
  TQVLMXCommand& operator=(const TQVLMXCommand&) = delete;

  // Atomic; each returns the new count.
  std::int32_t RefInc();
  std::int32_t RefDec();
  std::int32_t RefCount() const { return fRefCount.load(); }

  // Frees the block; TotalSize becomes 0 and nothing can be read any more.
  void ClearData();

  TQVLMXPacketHeader Header() const;
  // The packet's length: 68 + payload for packets built here; for received
  // ones, the length of the message as it arrived.
  std::uint32_t TotalSize() const { return fTotalSize; }
  // The header's claim; for a received packet it may exceed PayloadSize.
  std::uint32_t DataSize() const { return Field(hoDataSize); }
  // Payload bytes that are really there.
  std::uint32_t PayloadSize() const { return fTotalSize >= kHeaderSize ? fTotalSize - kHeaderSize : 0; }

  std::uint32_t SourceCID() const { return Field(hoSourceCID); }
  void SetSourceCID(std::uint32_t aValue) { SetField(hoSourceCID, aValue); }
  std::uint32_t DestCID() const { return Field(hoDestCID); }
  void SetDestCID(std::uint32_t aValue) { SetField(hoDestCID, aValue); }
  std::uint32_t SourceNID() const { return Field(hoSourceNID); }
  void SetSourceNID(std::uint32_t aValue) { SetField(hoSourceNID, aValue); }
  std::uint32_t DestNID() const { return Field(hoDestNID); }
  void SetDestNID(std::uint32_t aValue) { SetField(hoDestNID, aValue); }
  std::uint32_t SourcePID() const { return Field(hoSourcePID); }
  void SetSourcePID(std::uint32_t aValue) { SetField(hoSourcePID, aValue); }
  std::uint32_t DestPID() const { return Field(hoDestPID); }
  void SetDestPID(std::uint32_t aValue) { SetField(hoDestPID, aValue); }
  TQVLMXPacketPriority Priority() const { return static_cast<TQVLMXPacketPriority>(Field(hoPriority)); }
  void SetPriority(TQVLMXPacketPriority aValue) { SetField(hoPriority, aValue); }
  // Two names for the same 32-bit Command field.
  std::uint32_t CommandSig() const { return Field(hoCommand); }
  void SetCommandSig(std::uint32_t aValue) { SetField(hoCommand, aValue); }
  TQVLMXCommandTag CommandTag() const { return TQVLMXCommandSignature(CommandSig()).Tag(); }
  void SetCommandTag(const TQVLMXCommandTag& aValue) {
    SetCommandSig(TQVLMXCommandSignature::FromTag(aValue).Signature);
  }
  std::string CommandTagAsString() const { return SignatureAsString(CommandSig()); }

  // The index is taken as an 8-bit value; above 3 raises
  // "Tag index out of range %d".
  std::uint32_t GetTag(std::uint8_t aIndex) const;
  void SetTag(std::uint8_t aIndex, std::uint32_t aValue);

  // The whole packet as it goes on the wire (TotalSize bytes).
  const std::uint8_t* Block() const { return fHeader.Data.get(); }
  // The payload bytes that are there (PayloadSize of them).
  std::span<const std::uint8_t> Payload() const;
  std::span<std::uint8_t> MutablePayload();

  // Bounded payload access: a read or write past PayloadSize raises
  // EQVLMXCommandException instead of touching memory outside the packet.
  bool HasPayload(std::size_t aOffset, std::size_t aCount) const;
  std::uint32_t ReadUInt32(std::size_t aOffset) const;
  std::uint8_t ReadUInt8(std::size_t aOffset) const;
  std::span<const std::uint8_t> ReadBytes(std::size_t aOffset, std::size_t aCount) const;
  void WriteUInt32(std::size_t aOffset, std::uint32_t aValue);
  void WriteUInt8(std::size_t aOffset, std::uint8_t aValue);
  void WriteBytes(std::size_t aOffset, const void* aData, std::size_t aCount);

private:
  TQVLMXCommand() = default;
  ~TQVLMXCommand() override;  // Destroy: only through the last release
  friend std::int32_t UnrefCommand(TQVLMXCommand* aCommand);
  friend struct std::default_delete<TQVLMXCommand>;  // the factories' guard

  std::uint32_t Field(std::size_t aOffset) const;
  void SetField(std::size_t aOffset, std::uint32_t aValue);
  void CheckRange(std::size_t aOffset, std::size_t aCount) const;

  TQVLMXPacketBlock fHeader;  // header, then the payload
  std::uint32_t fTotalSize = 0;
  std::atomic<std::int32_t> fRefCount{1};
};

// The release operation: RefDec; at 0 the packet and its block are freed; a
// count below 0 is recorded ("Negative value not allowed!" under
// "UnrefCommand") and the object left alone. Returns the new count; null is
// ignored.
std::int32_t UnrefCommand(TQVLMXCommand* aCommand);

// Holds one reference for a scope: adopts the reference a Create hands out,
// or takes a new one when copied.
class TQVLMXCommandRef {
public:
  TQVLMXCommandRef() = default;
  // Adopts the caller's reference (as from Create).
  explicit TQVLMXCommandRef(TQVLMXCommand* aAdopted) : fCommand(aAdopted) {}
  static TQVLMXCommandRef Share(TQVLMXCommand* aCommand) {
    if (aCommand)
      aCommand->RefInc();
    return TQVLMXCommandRef(aCommand);
  }
  TQVLMXCommandRef(const TQVLMXCommandRef& aOther) : fCommand(aOther.fCommand) {
    if (fCommand)
      fCommand->RefInc();
  }
  TQVLMXCommandRef(TQVLMXCommandRef&& aOther) noexcept : fCommand(std::exchange(aOther.fCommand, nullptr)) {}
  TQVLMXCommandRef& operator=(TQVLMXCommandRef aOther) noexcept {
    std::swap(fCommand, aOther.fCommand);
    return *this;
  }
  ~TQVLMXCommandRef() { UnrefCommand(fCommand); }

  TQVLMXCommand* Get() const { return fCommand; }
  TQVLMXCommand* operator->() const { return fCommand; }
  TQVLMXCommand& operator*() const { return *fCommand; }
  explicit operator bool() const { return fCommand != nullptr; }
  // Hands the reference to the caller.
  TQVLMXCommand* Detach() { return std::exchange(fCommand, nullptr); }

private:
  TQVLMXCommand* fCommand = nullptr;
};

// A connection's send queue. Each queued packet carries one reference of the
// queue's; whatever is still queued when the list goes is released then.
class TQVLMXCommandList : public TThreadList<TQVLMXCommand*> {
public:
  ~TQVLMXCommandList() override;
};

} // namespace qv
