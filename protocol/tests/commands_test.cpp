/*
 * Pins the packet layout to exact bytes, and the packet class to its bounds and reference rules.
 * Header fields are set, compared at their offsets and read back from a copy of the bytes; further
 * tests give received packets false sizes and see which reads raise. The reference test moves one
 * packet's count by hand and looks for the complaint among the exception handler's records. A last
 * table maps application ids to client types.
 */
#include "protocol/qvlmxapi/clienttypes.h"
#include "protocol/qvlmxapi/commands.h"

#include "foundation/utils/exceptionhandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
namespace commands_test {

using namespace qv;

// Builds the value from single bytes, so the check means the same on a host of either byte order.
std::uint32_t LE32At(const std::uint8_t* aBlock, std::size_t aOffset) {
  return std::uint32_t(aBlock[aOffset]) | std::uint32_t(aBlock[aOffset + 1]) << 8 |
         std::uint32_t(aBlock[aOffset + 2]) << 16 | std::uint32_t(aBlock[aOffset + 3]) << 24;
}

TEST(Packet, HeaderFieldsLandAtTheirOffsetsLittleEndian) {
  // The rows mix zeros, values with the top bit set and 0xFFFFFFFF, so a field that is narrowed or
  // swapped with its neighbour shows up. The payload of 300 needs more than one byte of the size
  // field.
  struct Case {
    std::uint32_t sourceCID, destCID, sourceNID, destNID, sourcePID, destPID;
    TQVLMXPacketPriority priority;
    std::uint32_t command;
    std::uint32_t tags[4];
    std::uint32_t payload;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, ppNormal, 0, {0, 0, 0, 0}, 0},
      {1, kQVLMXBroadcastCID, QVLMXSig("CNOT"), QVLMXSig("PGEN"), 1, 0, ppNormal, QVLMXSig("PREQ"), {0, 0, 0, 0}, 9},
      {7, 3, QVLMXSig("SGEN"), kQVLMXRouterNID, 0x12345678, 0x9ABCDEF0, ppEmergency, QVLMXSig("STAT"),
       {1, 0x80000000, 0xFFFFFFFF, 0x01020304}, 1},
      {0xFFFFFFFF, 0xFFFFFFFE, kQVLMXEveryNID, 0x7FFFFFFF, 0xFFFFFFFF, 1, ppHigh, 0xFFFFFFFF, {4, 3, 2, 1}, 300},
  };
  for (const Case& c : cases) {
    TQVLMXCommandRef p(TQVLMXCommand::Create(c.payload));
    p->SetSourceCID(c.sourceCID);
    p->SetDestCID(c.destCID);
    p->SetSourceNID(c.sourceNID);
    p->SetDestNID(c.destNID);
    p->SetSourcePID(c.sourcePID);
    p->SetDestPID(c.destPID);
    p->SetPriority(c.priority);
    p->SetCommandSig(c.command);
    for (std::uint8_t i = 0; i < 4; ++i)
      p->SetTag(i, c.tags[i]);

    // The bytes a peer receives.
    ASSERT_EQ(p->TotalSize(), 68 + c.payload);
    const std::uint8_t* b = p->Block();
    // An entry's index times 4 is its offset: destNID is entry 5 at offset 20, the payload size
    // entry 14 at offset 56. Entries 0, 1, 15 and 16 are not set by this test and must stay 0.
    const std::uint32_t expected[17] = {0, 0, c.sourceCID, c.destCID, c.sourceNID, c.destNID, c.sourcePID,
                                        c.destPID, c.priority, c.command, c.tags[0], c.tags[1], c.tags[2],
                                        c.tags[3], c.payload, 0, 0};
    for (std::size_t f = 0; f < 17; ++f)
      EXPECT_EQ(LE32At(b, 4 * f), expected[f]) << "field at offset " << 4 * f;

    // Read back by a receiver from the same bytes, byte for byte.
    std::vector<std::uint8_t> wire(b, b + p->TotalSize());
    TQVLMXCommandRef r(TQVLMXCommand::CreateFromPacket(wire.data(), wire.size()));
    EXPECT_EQ(r->Header(), p->Header());
    EXPECT_EQ(r->SourceCID(), c.sourceCID);
    EXPECT_EQ(r->DestNID(), c.destNID);
    EXPECT_EQ(r->Priority(), c.priority);
    EXPECT_EQ(r->GetTag(3), c.tags[3]);
    EXPECT_EQ(r->DataSize(), c.payload);
    std::uint8_t again[68];
    // Encoding the decoded header again compares all 68 bytes, which also covers the fields not
    // read back one by one above.
    r->Header().Encode(again);
    EXPECT_EQ(std::memcmp(again, b, 68), 0);
  }
}

TEST(Packet, DecodeEncodeKeepsEveryByte) {
  std::uint8_t raw[68];
  // The factor 37 is odd, so the 68 bytes all differ (11, 48, 85 and so on) and a field that is
  // dropped, moved or byte-swapped changes the result. This also fills the fields the test above
  // leaves at 0.
  for (std::size_t i = 0; i < sizeof raw; ++i)
    raw[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::uint8_t out[68] = {};
  TQVLMXPacketHeader::Decode(raw).Encode(out);
  EXPECT_EQ(std::memcmp(raw, out, sizeof raw), 0);
}

TEST(Packet, NewPacketsAreZeroedAndSignaturesReadInOrder) {
  TQVLMXCommandRef empty(TQVLMXCommand::CreateEmpty());
  ASSERT_EQ(empty->TotalSize(), 68u);
  EXPECT_TRUE(std::all_of(empty->Block(), empty->Block() + 68, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(empty->DataSize(), 0u);
  EXPECT_TRUE(empty->Payload().empty());

  TQVLMXCommandRef p(TQVLMXCommand::CreateCopyBuffer("abc", 3));
  p->SetDestNID(QVLMXSig("PGEN"));
  p->SetCommandSig(QVLMXSig("PREQ"));
  // The first letter is the lowest byte: 'P' is 0x50 at the end of the number, and little-endian
  // storage then puts the letters on the wire in reading order.
  EXPECT_EQ(QVLMXSig("PGEN"), 0x4E454750u);
  const std::uint8_t pgen[] = {0x50, 0x47, 0x45, 0x4E};
  EXPECT_EQ(std::memcmp(p->Block() + 20, pgen, 4), 0);
  EXPECT_EQ(p->CommandTagAsString(), "PREQ");
  EXPECT_EQ(std::string(p->CommandTag().Chars, 4), "PREQ");
  p->SetCommandTag(TQVLMXCommandTag{{'S', 'T', 'A', 'T'}});
  EXPECT_EQ(p->CommandSig(), QVLMXSig("STAT"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->Payload().data()), 3), "abc");
  EXPECT_EQ(p->DataSize(), 3u);

  // Tags run from 0 to 3. Index 4 must raise the general Exception; the first handler fails the
  // test if the packet's own exception type arrives instead.
  try {
    p->SetTag(4, 1);
    FAIL() << "SetTag(4) must raise";
  } catch (const EQVLMXCommandException&) {
    FAIL() << "a plain exception, not the packet family";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Tag index out of range 4");
  }
  EXPECT_THROW(p->GetTag(255), Exception);
}

TEST(Packet, ReceivedBytesBoundEveryRead) {
  // Too short for a header, or longer than the block it claims to be in.
  std::vector<std::uint8_t> bytes(67, 0);
  // 67 bytes are one short of a header.
  EXPECT_THROW(TQVLMXCommand::CreateFromPacket(bytes.data(), bytes.size()), EQVLMXCommandException);
  EXPECT_THROW(TQVLMXCommand::CreateFromPacket(TQVLMXPacketBlock::Allocate(100), 101), EQVLMXCommandException);
  EXPECT_THROW(TQVLMXCommand::CreateFromPacket(TQVLMXPacketBlock{}, 68), EQVLMXCommandException);

  // A header that claims 1000 payload bytes where 10 arrived, in a block as
  // large as a first pipe read: wrapped, but only the 10 bytes are readable.
  TQVLMXPacketBlock block = TQVLMXPacketBlock::Allocate(2 * 1024 * 1024);
  {
    TQVLMXCommandRef source(TQVLMXCommand::Create(10));
    source->WriteUInt32(0, 0xA1B2C3D4);
    source->WriteUInt32(6, 42);
    std::memcpy(block.Data.get(), source->Block(), source->TotalSize());
    // 1000 is 0x3E8, stored low byte first. It replaces the true size of 10, so that the header
    // and the bytes received disagree.
    const std::uint8_t claim[] = {0xE8, 0x03, 0, 0};  // 1000
    std::memcpy(block.Data.get() + hoDataSize, claim, 4);
  }
  // 78 is the 68-byte header plus the 10 bytes that arrived. This size, not the claimed 1000 or
  // the 2 MiB block, limits the reads below.
  TQVLMXCommandRef r(TQVLMXCommand::CreateFromPacket(std::move(block), 78));
  EXPECT_EQ(r->TotalSize(), 78u);
  EXPECT_EQ(r->DataSize(), 1000u);
  EXPECT_EQ(r->PayloadSize(), 10u);
  EXPECT_EQ(r->Payload().size(), 10u);
  EXPECT_EQ(r->ReadUInt32(0), 0xA1B2C3D4u);
  // Offset 6 is the last one where four bytes fit into 10; offset 7 would need 11.
  EXPECT_EQ(r->ReadUInt32(6), 42u);
  // Zero bytes at the very end still count as present.
  EXPECT_TRUE(r->HasPayload(10, 0));
  EXPECT_FALSE(r->HasPayload(7, 4));
  EXPECT_THROW(r->ReadUInt32(7), EQVLMXCommandException);
  EXPECT_THROW(r->ReadBytes(0, r->DataSize()), EQVLMXCommandException);
  // Offsets near the top of the range: SIZE_MAX + 2 wraps to 1, so a check that simply adds offset
  // and length would let the next read through.
  EXPECT_THROW(r->ReadUInt8(SIZE_MAX), EQVLMXCommandException);
  EXPECT_THROW(r->ReadBytes(SIZE_MAX, 2), EQVLMXCommandException);
  EXPECT_THROW(r->WriteUInt32(8, 1), EQVLMXCommandException);

  // A cleared packet has nothing left to read.
  r->ClearData();
  EXPECT_EQ(r->TotalSize(), 0u);
  EXPECT_THROW(r->SourceCID(), EQVLMXCommandException);
  EXPECT_THROW(r->ReadUInt8(0), EQVLMXCommandException);
}

TEST(Packet, ReferencesAreCountedAndOverReleaseIsRecorded) {
  TQVLMXCommand* p = TQVLMXCommand::CreateEmpty();
  // A new packet starts with one reference, and RefInc returns the count after the change.
  EXPECT_EQ(p->RefInc(), 2);
  {
    TQVLMXCommandList queue;  // a send queue that still holds a packet when it goes
    p->RefInc();
    // Add takes over the reference from the RefInc above and adds none itself. The count of 4
    // below is the creator's, the first RefInc's, the queue's and the copy's.
    queue.Add(p);
    TQVLMXCommandRef copy = TQVLMXCommandRef::Share(p);
    EXPECT_EQ(p->RefCount(), 4);
  }
  // Leaving the scope released two references, the queue's and the copy's.
  EXPECT_EQ(p->RefCount(), 2);
  EXPECT_EQ(UnrefCommand(p), 1);

  // A holder that gave its reference back with RefDec and then releases as
  // well: recorded, nothing freed.
  EXPECT_EQ(p->RefDec(), 0);
  EXPECT_EQ(UnrefCommand(p), -1);
  auto info = TExceptionHandler::InfoItems();
  EXPECT_TRUE(std::any_of(info.begin(), info.end(), [](const TInfoObject& i) {
    return i.fName == "UnrefCommand" && i.fValue == "Negative value not allowed!";
  }));
  EXPECT_EQ(p->TotalSize(), 68u);  // still there
  // Two steps bring the count from -1 to 1, so that the last UnrefCommand reaches 0 and frees the
  // packet; without them the test would leak it.
  p->RefInc();
  p->RefInc();
  EXPECT_EQ(UnrefCommand(p), 0);  // freed exactly here
}

TEST(Packet, ClientTypeFollowsTheApplicationId) {
  // Ids must match exactly: lower case, one letter too few, one too many and the empty id all give
  // sctUnknown.
  struct Case {
    std::u16string id;
    TQVLMXClientType type;
  } cases[] = {
      {u"GWCL", sctGlyphwarden}, {u"LMXP", sctRelaydesk}, {u"IDPL", sctPlugin}, {u"PSPL", sctPlugin},
      {u"AIPL", sctPlugin},      {u"gwcl", sctUnknown},   {u"GWC", sctUnknown}, {u"GWCLX", sctUnknown},
      {u"", sctUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClientTypeFromAppId(c.id), c.type);
}

} // namespace commands_test
} // namespace
