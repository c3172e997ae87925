#pragma once
// What the view generator's two ends (the client library's node and the
// service's node VGEN) say to each other: the commands, the fixed 295-byte
// request header, the compile request and the VRDY reply. All integers are
// little-endian, texts UTF-16LE.
//
//   VCMP      [ViewID int32][n uint32][n UTF-16 characters][0 0]; the
//             service reads the n characters and ignores what follows.
//   ACTI VDEL VNAM VREN VGRP VRER VLST VSRC
//             exactly one header of 295 bytes (below).
//   VRDY      [ViewID][size1][size2][size3] then the three blocks back to
//             back from offset 16, then one pad byte 0; a size of 0 is a
//             block the service did not fill.
#include "protocol/qvlmxapi/commands.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::uint32_t kViewGeneratorNodeId = QVLMXSig("VGEN");
inline constexpr std::uint32_t cmdVCMP = QVLMXSig("VCMP");
inline constexpr std::uint32_t cmdACTI = QVLMXSig("ACTI");
inline constexpr std::uint32_t cmdVDEL = QVLMXSig("VDEL");
inline constexpr std::uint32_t cmdVNAM = QVLMXSig("VNAM");
inline constexpr std::uint32_t cmdVREN = QVLMXSig("VREN");
inline constexpr std::uint32_t cmdVGRP = QVLMXSig("VGRP");
inline constexpr std::uint32_t cmdVRER = QVLMXSig("VRER");
inline constexpr std::uint32_t cmdVLST = QVLMXSig("VLST");
inline constexpr std::uint32_t cmdVSRC = QVLMXSig("VSRC");
inline constexpr std::uint32_t cmdVRDY = QVLMXSig("VRDY");

// The sections of the view list (VLST).
enum TViewGeneratorList : std::uint8_t { tglSystem = 0, tglDynamic = 1, tglUser = 2 };

// The header every request but VCMP carries, decoded. On the wire (packed):
//   0 ViewID int32, 4 ViewName 129 UTF-16 characters (ends at the first 0),
//   262 ForceRebuild byte, 263 Params 32 bytes (bytes, words, double words
//   or quad words over the same bytes: VGRP's group id is double word 0 and
//   its recursion flag byte 4; VLST's section is byte 0).
struct TViewRequestHeader {
  static constexpr std::size_t kSize = 295;
  static constexpr std::size_t kNameChars = 129;
  static constexpr std::size_t kNameOffset = 4;
  static constexpr std::size_t kForceRebuildOffset = 262;
  static constexpr std::size_t kParamsOffset = 263;

  std::int32_t ViewID = 0;
  std::u16string ViewName;  // at most kNameChars characters on the wire
  bool ForceRebuild = false;
  std::array<std::uint8_t, 32> Params{};

  std::uint32_t DWParam(std::size_t aIndex) const;
  void SetDWParam(std::size_t aIndex, std::uint32_t aValue);

  // aData must hold kSize bytes. The name ends at its first 0 character.
  static TViewRequestHeader Decode(const std::uint8_t* aData);
  // Writes kSize bytes: zero filled, the name cut at kNameChars characters.
  void Encode(std::uint8_t* aOut) const;
};

// The VCMP payload of a source text: 8 + 2n + 2 bytes.
TQVLMXCommandRef BuildCompileRequest(std::uint32_t aViewId, std::u16string_view aSource);
// Reads a VCMP payload; false when it is shorter than 8 bytes or its count
// claims more characters than it carries.
bool ReadCompileRequest(const TQVLMXCommand& aCommand, std::int32_t& aViewId, std::u16string& aSource);

// The VRDY packet of three blocks (an empty block is sent with size 0).
TQVLMXCommandRef BuildViewReady(std::uint32_t aViewId, std::string_view aBlock1, std::string_view aBlock2,
                                std::string_view aBlock3);

struct TViewReadyBlocks {
  std::uint32_t ViewId = 0;
  std::array<std::uint32_t, 3> Sizes{};
  // Where each block starts inside the payload; computed from the sizes,
  // also for blocks of size 0.
  std::array<const std::uint8_t*, 3> Blocks{};
};
// Reads a VRDY payload; false when it is shorter than 16 bytes or the three
// sizes claim more bytes than arrived.
bool ReadViewReady(const TQVLMXCommand& aCommand, TViewReadyBlocks& aBlocks);

} // namespace qv
