/*
 * Packs and unpacks the view generator's messages byte by byte, so the layout depends on neither
 * the host's byte order nor struct padding. Header requests use a fixed-size record; compile
 * requests and ready replies are packets whose size is worked out and bounded before they are
 * created. The two packet readers compare the announced lengths with the payload before they touch
 * the data, and answer false when these do not fit.
 */
#include "protocol/tanglewood/viewgenerator.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

std::uint32_t ReadLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void WriteLE32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void WriteLE16(std::uint8_t* p, char16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

} // namespace

// aIndex counts double words and must stay within 0 to 7, as Params holds 32 bytes; index 1 covers
// bytes 4 to 7.
std::uint32_t TViewRequestHeader::DWParam(std::size_t aIndex) const { return ReadLE32(Params.data() + 4 * aIndex); }

void TViewRequestHeader::SetDWParam(std::size_t aIndex, std::uint32_t aValue) {
  WriteLE32(Params.data() + 4 * aIndex, aValue);
}

TViewRequestHeader TViewRequestHeader::Decode(const std::uint8_t* aData) {
  TViewRequestHeader header;
  header.ViewID = static_cast<std::int32_t>(ReadLE32(aData));
  for (std::size_t i = 0; i < kNameChars; ++i) {
    const std::uint8_t* p = aData + kNameOffset + 2 * i;
    const auto c = static_cast<char16_t>(p[0] | p[1] << 8);
    // A name may fill all 129 characters without a terminator; the loop bound then ends it, just
    // before the ForceRebuild byte at 4 + 2 * 129 = 262.
    if (c == 0)
      break;
    header.ViewName.push_back(c);
  }
  header.ForceRebuild = aData[kForceRebuildOffset] != 0;
  std::memcpy(header.Params.data(), aData + kParamsOffset, header.Params.size());
  return header;
}

void TViewRequestHeader::Encode(std::uint8_t* aOut) const {
  // The zero fill supplies the terminator of a shorter name and clears the characters after it,
  // which would otherwise carry leftovers of the caller's buffer.
  std::memset(aOut, 0, kSize);
  WriteLE32(aOut, static_cast<std::uint32_t>(ViewID));
  const std::size_t chars = std::min(ViewName.size(), kNameChars);
  for (std::size_t i = 0; i < chars; ++i)
    WriteLE16(aOut + kNameOffset + 2 * i, ViewName[i]);
  aOut[kForceRebuildOffset] = ForceRebuild ? 1 : 0;
  std::memcpy(aOut + kParamsOffset, Params.data(), Params.size());
}

TQVLMXCommandRef BuildCompileRequest(std::uint32_t aViewId, std::u16string_view aSource) {
  // Keeps header and payload together within 32 bits, and so also keeps 2 * count below from
  // wrapping.
  if (aSource.size() > (0xFFFFFFFFu - 10 - TQVLMXCommand::kHeaderSize) / 2)
    TQVLMXCommand::RaiseError("BuildCompileRequest: a source of %u characters does not fit a packet",
                              {aSource.size()});
  const auto count = static_cast<std::uint32_t>(aSource.size());
  // A source of 3 characters takes 8 + 6 + 2 = 16 bytes.
  TQVLMXCommandRef command(TQVLMXCommand::Create(8 + 2 * count + 2));
  std::uint8_t* p = command->MutablePayload().data();
  WriteLE32(p, aViewId);
  WriteLE32(p + 4, count);
  for (std::uint32_t i = 0; i < count; ++i)
    WriteLE16(p + 8 + 2 * i, aSource[i]);
  return command;
}

bool ReadCompileRequest(const TQVLMXCommand& aCommand, std::int32_t& aViewId, std::u16string& aSource) {
  if (!aCommand.HasPayload(0, 8))
    return false;
  const std::uint32_t count = aCommand.ReadUInt32(4);
  // Doubled in 64 bits: in 32 bits a count of 0x80000000 would become 0 and pass the check.
  if (!aCommand.HasPayload(8, 2 * static_cast<std::uint64_t>(count)))
    return false;
  aViewId = static_cast<std::int32_t>(aCommand.ReadUInt32(0));
  const std::uint8_t* p = aCommand.Payload().data() + 8;
  aSource.resize(count);
  for (std::uint32_t i = 0; i < count; ++i)
    aSource[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
  return true;
}

TQVLMXCommandRef BuildViewReady(std::uint32_t aViewId, std::string_view aBlock1, std::string_view aBlock2,
                                std::string_view aBlock3) {
  const std::uint64_t total = 16 + std::uint64_t(aBlock1.size()) + aBlock2.size() + aBlock3.size() + 1;
  if (total > 0xFFFFFFFFu - TQVLMXCommand::kHeaderSize)
    TQVLMXCommand::RaiseError("BuildViewReady: %d bytes of results do not fit a packet", {total});
  TQVLMXCommandRef command(TQVLMXCommand::Create(static_cast<std::uint32_t>(total)));
  std::uint8_t* p = command->MutablePayload().data();
  WriteLE32(p, aViewId);
  std::size_t at = 16;
  int index = 0;
  for (std::string_view block : {aBlock1, aBlock2, aBlock3}) {
    // The sizes land at offsets 4, 8 and 12. Blocks of 3, 0 and 5 bytes start at 16, 19 and 19,
    // with the pad byte at 24 and a total of 25.
    WriteLE32(p + 4 + 4 * index++, static_cast<std::uint32_t>(block.size()));
    // An empty view may hold a null pointer, which memcpy does not allow even for 0 bytes.
    if (!block.empty())
      std::memcpy(p + at, block.data(), block.size());
    at += block.size();
  }
  p[at] = 0;
  return command;
}

// When the sizes do not fit, ViewId and Sizes are already overwritten but Blocks is not, so
// aBlocks is only meaningful after true.
bool ReadViewReady(const TQVLMXCommand& aCommand, TViewReadyBlocks& aBlocks) {
  if (!aCommand.HasPayload(0, 16))
    return false;
  aBlocks.ViewId = aCommand.ReadUInt32(0);
  // A 64-bit sum, so three large 32-bit sizes cannot wrap to a small total. The pad byte is not
  // counted, so a packet without it is accepted.
  std::uint64_t total = 16;
  for (std::size_t i = 0; i < 3; ++i) {
    aBlocks.Sizes[i] = aCommand.ReadUInt32(4 + 4 * i);
    total += aBlocks.Sizes[i];
  }
  // Sizes come from the peer: the blocks must lie within what arrived.
  if (total > aCommand.PayloadSize())
    return false;
  // The block pointers borrow from aCommand's payload and are valid only as long as that payload
  // is.
  const std::uint8_t* at = aCommand.Payload().data() + 16;
  for (std::size_t i = 0; i < 3; ++i) {
    aBlocks.Blocks[i] = at;
    at += aBlocks.Sizes[i];
  }
  return true;
}

} // namespace qv
