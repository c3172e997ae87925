#pragma once
// The records that travel in the handshake, their wire forms (packed,
// little-endian, strings as UTF-16LE), the packets built from them, and the
// values that only the suite's two ends share (the byte transforms and the
// identity of the suite's own client library). Those values are settings:
// the service's settings store can replace the defaults at start-up.
#include "protocol/qvlmxapi/commands.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using TQVLMXGUID = std::array<std::uint8_t, 16>;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in the byte order Windows gives a
// GUID in memory (first three groups little-endian).
std::string GUIDToString(const TQVLMXGUID& aGUID);
// False when aText is not a GUID in that form (braces optional).
bool StringToGUID(std::string_view aText, TQVLMXGUID& aGUID);
// 16 random bytes from the system's random source.
TQVLMXGUID NewRandomGUID();

inline constexpr std::uint32_t cmdINIT = QVLMXSig("INIT");
inline constexpr std::uint32_t cmdIDEN = QVLMXSig("IDEN");
inline constexpr std::uint32_t cmdCHAL = QVLMXSig("CHAL");
inline constexpr std::uint32_t cmdHAND = QVLMXSig("HAND");
inline constexpr std::uint32_t cmdHSOK = QVLMXSig("HSOK");
inline constexpr std::uint32_t cmdHSFL = QVLMXSig("HSFL");

inline constexpr std::uint32_t kQVLMXIdentMagic = 0x4947414D;  // "MAGI"
inline constexpr std::uint32_t kQVLMXProtocolVersion = 0x00060000;

// A four-character id ("GWCL", "LMX ") as four UTF-16 characters.
struct TQVLMXIdentInfoId {
  std::array<char16_t, 4> Name{};

  // Up to four characters of aText; the rest stay 0.
  static TQVLMXIdentInfoId FromText(std::string_view aText);
  std::uint64_t Signature() const;
  std::string Text() const;
  bool operator==(const TQVLMXIdentInfoId&) const = default;
};

struct TQVLMXIdentVersion {
  std::uint16_t Major = 0;
  std::uint16_t Minor = 0;
  std::uint16_t Release = 0;
  std::uint16_t Build = 0;
  bool operator==(const TQVLMXIdentVersion&) const = default;
};

// Who one end of the pipe is (179 bytes on the wire).
struct TQVLMXIdentInfo {
  static constexpr std::size_t kWireSize = 179;
  static constexpr std::size_t kNameChars = 65;  // 64 characters and the terminator

  std::uint8_t Valid = 0;
  TQVLMXIdentInfoId Id;
  TQVLMXIdentVersion Version;
  std::array<char16_t, kNameChars> Name{};
  TQVLMXGUID AppGUID{};
  TQVLMXGUID SessGUID{};

  // Longer names are cut to 64 characters.
  void SetName(std::string_view aName);
  std::string NameText() const;

  void Encode(std::uint8_t* aOut) const;
  static TQVLMXIdentInfo Decode(const std::uint8_t* aIn);
  bool operator==(const TQVLMXIdentInfo&) const = default;
};

// The ident a protocol end sends (366 bytes): the protocol end itself and the
// application behind it.
struct TQVLMXClientAppIdentInfo {
  static constexpr std::size_t kWireSize = 366;

  std::uint32_t Magic = kQVLMXIdentMagic;
  std::uint32_t Version = kQVLMXProtocolVersion;
  TQVLMXIdentInfo LibIdent;
  TQVLMXIdentInfo AppIdent;

  void Encode(std::uint8_t* aOut) const;
  static TQVLMXClientAppIdentInfo Decode(const std::uint8_t* aIn);
  bool operator==(const TQVLMXClientAppIdentInfo&) const = default;
};

enum TQVLMXHandshakeFailCode : std::uint8_t {
  hsfcSuccess = 0,
  hsfcFailInvalidSize = 1,
  hsfcFailInvalidMagic = 2,
  hsfcFailVersionHigh = 3,
  hsfcFailVersionLow = 4,
  hsfcFailInvalidApp = 5,
  hsfcFailTimeout = 6,
  hsfcFailAbort = 7,
  hsfcProtocolError = 8,
  hsfcUnknownCommand = 9,
  hsfcUnknownReadMsg = 10,
};

// The text a receiver shows for a code; aCarried is the text of the packet,
// used by hsfcUnknownReadMsg.
std::string HandshakeFailText(std::uint8_t aCode, std::string_view aCarried = {});

// The values both ends must agree on.
struct TQVLMXHandshakeSettings {
  // The suite's own client library: an INIT whose library GUID differs is refused.
  TQVLMXGUID LibraryGUID;
  // Keys of the two byte-wise transforms (CHAL and HAND); never empty.
  std::vector<std::uint8_t> ChallengeKey;
  std::vector<std::uint8_t> AnswerKey;
  // A handshake that has not finished by then ends its connection (ms).
  std::uint32_t TimeOut = 15000;

  static TQVLMXHandshakeSettings Defaults();
};

// The values in force; set once at start-up, before connections exist.
TQVLMXHandshakeSettings QVLMXHandshakeSettings();
void SetQVLMXHandshakeSettings(const TQVLMXHandshakeSettings& aSettings);

// The two transforms and their inverses, in place.
void ChallengeTransform(std::span<std::uint8_t> aBytes, const TQVLMXHandshakeSettings& aSettings);
void ChallengeTransformInverse(std::span<std::uint8_t> aBytes, const TQVLMXHandshakeSettings& aSettings);
void AnswerTransform(std::span<std::uint8_t> aBytes, const TQVLMXHandshakeSettings& aSettings);
void AnswerTransformInverse(std::span<std::uint8_t> aBytes, const TQVLMXHandshakeSettings& aSettings);

// Payload sizes.
inline constexpr std::size_t kQVLMXChallengeSize = 108;
inline constexpr std::size_t kQVLMXAnswerSize = 20;
inline constexpr std::size_t kQVLMXFailSize = 4097;
inline constexpr std::size_t kQVLMXFailTextBytes = 4096;

// The handshake's packets, addressed to the other end's router (DestNID 0).
TQVLMXCommandRef BuildIdentPacket(std::uint32_t aCommand, const TQVLMXClientAppIdentInfo& aIdent);
// CHAL: the service's and the client's session ids, fresh random bytes and
// their CRC-32, transformed.
TQVLMXCommandRef BuildChallengePacket(const TQVLMXGUID& aServiceSess, const TQVLMXGUID& aClientLibSess,
                                      const TQVLMXGUID& aClientAppSess, const TQVLMXHandshakeSettings& aSettings,
                                      std::uint32_t aTickCount);
// HAND: the client's tick count and the service's session id, transformed.
TQVLMXCommandRef BuildAnswerPacket(std::uint32_t aTickCount, const TQVLMXGUID& aServiceSess,
                                   const TQVLMXHandshakeSettings& aSettings);
TQVLMXCommandRef BuildFailPacket(std::uint8_t aCode, std::string_view aText);

// Reads the code and text of an HSFL packet; false when it is not 4097 bytes.
bool ReadFailPacket(const TQVLMXCommand& aCommand, std::uint8_t& aCode, std::string& aText);

// The untransformed CHAL payload, for the client end and for tests.
struct TQVLMXChallenge {
  std::uint32_t Kind = 0;
  std::uint32_t TickCount = 0;
  TQVLMXGUID ServiceSess{};
  TQVLMXGUID ClientLibSess{};
  TQVLMXGUID ClientAppSess{};
  std::array<std::uint8_t, 32> Random{};
  std::uint32_t Checksum = 0;
  // The CRC-32 of bytes 8..87 matches Checksum.
  bool ChecksumValid = false;
};
// False when the packet does not carry 108 bytes.
bool ReadChallengePacket(const TQVLMXCommand& aCommand, const TQVLMXHandshakeSettings& aSettings,
                         TQVLMXChallenge& aChallenge);

} // namespace qv
