/*
 * Turns handshake records into fixed-layout packets and reads them back. Idents, challenges,
 * answers and refusals each have a builder that allocates a packet through NewHandshakePacket and
 * writes fields at fixed offsets; the reading side uses the same offsets, so both must change
 * together. CHAL and HAND payloads also pass through a keyed, position-dependent byte transform,
 * whose inverse the receiver applies with the same key. The keys come from a settings object
 * passed in by the caller. The process-wide copy of it sits behind a mutex and starts out as the
 * built-in defaults.
 */
#include "protocol/qvlmxapi/commands/handshake/packets.h"

#include "platform/byteorder.h"

#include "foundation/hashing/crc32.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <sys/random.h>

namespace qv {

namespace {

using platform::GetLE16;
using platform::GetLE32;
using platform::PutLE16;
using platform::PutLE32;

std::mutex gSettingsLock;
// The function-local static is built on first use, so it does not depend on the initialisation
// order of other files' globals. Callers must hold gSettingsLock while they use the returned
// reference.
TQVLMXHandshakeSettings& SettingsSlot() {
  static TQVLMXHandshakeSettings settings = TQVLMXHandshakeSettings::Defaults();
  return settings;
}

// Byte-wise and reversible: each byte is mixed with the key and its position.
std::uint8_t PositionMask(std::size_t aIndex) { return static_cast<std::uint8_t>(aIndex * 31u + 7u); }

// XORs with the key, then adds the position mask modulo 256. The key repeats when the data is
// longer. With byte 0x10 and key byte 0x5A at index 0, the XOR gives 0x4A and adding the mask 7
// gives 0x51.
void Transform(std::span<std::uint8_t> aBytes, const std::vector<std::uint8_t>& aKey) {
  const std::size_t n = aKey.empty() ? 1 : aKey.size();
  for (std::size_t i = 0; i < aBytes.size(); ++i) {
    const std::uint8_t key = aKey.empty() ? 0 : aKey[i % n];
    aBytes[i] = static_cast<std::uint8_t>((aBytes[i] ^ key) + PositionMask(i));
  }
}

// Undoes Transform in the opposite order: subtract the mask first, then XOR. 0x51 at index 0
// becomes 0x4A, and key byte 0x5A restores 0x10. The inner cast wraps the difference to one byte
// before the XOR.
void TransformInverse(std::span<std::uint8_t> aBytes, const std::vector<std::uint8_t>& aKey) {
  const std::size_t n = aKey.empty() ? 1 : aKey.size();
  for (std::size_t i = 0; i < aBytes.size(); ++i) {
    const std::uint8_t key = aKey.empty() ? 0 : aKey[i % n];
    aBytes[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(aBytes[i] - PositionMask(i)) ^ key);
  }
}

TQVLMXCommandRef NewHandshakePacket(std::uint32_t aCommand, std::uint32_t aSize) {
  TQVLMXCommandRef packet(TQVLMXCommand::Create(aSize));
  packet->SetCommandSig(aCommand);
  packet->SetDestNID(kQVLMXRouterNID);
  return packet;
}

} // namespace

std::string GUIDToString(const TQVLMXGUID& g) {
  // The text takes 38 characters and a terminator, which fits in 40.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", GetLE32(g.data()),
                GetLE16(g.data() + 4), GetLE16(g.data() + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

// Accepts 38 characters with braces or 36 without, in either letter case. aGUID is written only
// after the whole text has passed, so a false return leaves it unchanged.
bool StringToGUID(std::string_view aText, TQVLMXGUID& aGUID) {
  if (aText.size() == 38 && aText.front() == '{' && aText.back() == '}')
    aText = aText.substr(1, 36);
  if (aText.size() != 36)
    return false;
  std::string hex;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-')
        return false;
      continue;
    }
    // This check leaves exactly 32 hex digits in the string, so the std::stoul calls below cannot
    // throw. The cast matters because std::isxdigit is undefined for negative char values.
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return false;
    hex += c;
  }
  std::uint8_t raw[16];
  for (int i = 0; i < 16; ++i)
    raw[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16));
  // The first three groups are numbers, stored little-endian.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i)
    aGUID[static_cast<std::size_t>(i)] = raw[order[i]];
  return true;
}

TQVLMXGUID NewRandomGUID() {
  TQVLMXGUID guid{};
  std::size_t done = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from the bytes already filled.
  while (done < guid.size()) {
    const ssize_t n = ::getrandom(guid.data() + done, guid.size() - done, 0);
    if (n > 0)
      done += static_cast<std::size_t>(n);
  }
  return guid;
}

// ---------------------------------------------------------------------------

TQVLMXIdentInfoId TQVLMXIdentInfoId::FromText(std::string_view aText) {
  TQVLMXIdentInfoId id;
  const std::u16string text = Utf8ToUtf16(aText);
  // A shorter text leaves zero units, not spaces: "LMX" ends in 0 and so differs from "LMX ".
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 4), id.Name.begin());
  return id;
}

// Packs the four units into one integer with the first character in the lowest 16 bits, so "GWCL"
// gives 0x004C004300570047.
std::uint64_t TQVLMXIdentInfoId::Signature() const {
  std::uint64_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 16 | Name[static_cast<std::size_t>(i)];
  return value;
}

std::string TQVLMXIdentInfoId::Text() const {
  return Utf16ToUtf8(std::u16string_view(Name.data(), Name.size()));
}

void TQVLMXIdentInfo::SetName(std::string_view aName) {
  // Clearing first removes the tail of a longer earlier name. That tail would otherwise go out on
  // the wire and count in operator==, which compares the whole array. At most 64 units are copied,
  // so the last one stays 0.
  Name.fill(0);
  const std::u16string text = Utf8ToUtf16(aName);
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), kNameChars - 1), Name.begin());
}

std::string TQVLMXIdentInfo::NameText() const {
  std::size_t n = 0;
  while (n < Name.size() && Name[n] != 0)
    ++n;
  return Utf16ToUtf8(std::u16string_view(Name.data(), n));
}

// Writes exactly kWireSize bytes, unpadded: the flag at 0, the id at 1, the version at 9, the name
// at 17 (65 units, 130 bytes), then the GUIDs at 147 and 163, ending at 179. aOut must have that
// much room.
void TQVLMXIdentInfo::Encode(std::uint8_t* aOut) const {
  aOut[0] = Valid;
  for (std::size_t i = 0; i < 4; ++i)
    PutLE16(aOut + 1 + 2 * i, Id.Name[i]);
  PutLE16(aOut + 9, Version.Major);
  PutLE16(aOut + 11, Version.Minor);
  PutLE16(aOut + 13, Version.Release);
  PutLE16(aOut + 15, Version.Build);
  for (std::size_t i = 0; i < kNameChars; ++i)
    PutLE16(aOut + 17 + 2 * i, Name[i]);
  std::copy(AppGUID.begin(), AppGUID.end(), aOut + 147);
  std::copy(SessGUID.begin(), SessGUID.end(), aOut + 163);
}

// Mirrors Encode and reads kWireSize bytes without a length of its own, so the caller must have
// checked the size beforehand. Values are taken as they come; judging them is left to the caller.
TQVLMXIdentInfo TQVLMXIdentInfo::Decode(const std::uint8_t* aIn) {
  TQVLMXIdentInfo info;
  info.Valid = aIn[0];
  for (std::size_t i = 0; i < 4; ++i)
    info.Id.Name[i] = GetLE16(aIn + 1 + 2 * i);
  info.Version = {GetLE16(aIn + 9), GetLE16(aIn + 11), GetLE16(aIn + 13), GetLE16(aIn + 15)};
  for (std::size_t i = 0; i < kNameChars; ++i)
    info.Name[i] = GetLE16(aIn + 17 + 2 * i);
  // The sender's name need not be terminated; ours always is.
  info.Name[kNameChars - 1] = 0;
  std::copy_n(aIn + 147, 16, info.AppGUID.begin());
  std::copy_n(aIn + 163, 16, info.SessGUID.begin());
  return info;
}

// Two 32-bit fields and two idents: 8 + 2 * 179 = 366 bytes, the value of kWireSize.
void TQVLMXClientAppIdentInfo::Encode(std::uint8_t* aOut) const {
  PutLE32(aOut, Magic);
  PutLE32(aOut + 4, Version);
  LibIdent.Encode(aOut + 8);
  AppIdent.Encode(aOut + 8 + TQVLMXIdentInfo::kWireSize);
}

TQVLMXClientAppIdentInfo TQVLMXClientAppIdentInfo::Decode(const std::uint8_t* aIn) {
  TQVLMXClientAppIdentInfo info;
  info.Magic = GetLE32(aIn);
  info.Version = GetLE32(aIn + 4);
  info.LibIdent = TQVLMXIdentInfo::Decode(aIn + 8);
  info.AppIdent = TQVLMXIdentInfo::Decode(aIn + 8 + TQVLMXIdentInfo::kWireSize);
  return info;
}

std::string HandshakeFailText(std::uint8_t aCode, std::string_view aCarried) {
  switch (aCode) {
    case hsfcFailInvalidSize: return "Invalid packet size";
    case hsfcFailInvalidMagic: return "Invalid magic header";
    case hsfcFailVersionHigh: return "Client protocol version is too high";
    case hsfcFailVersionLow:
      return "Client protocol version is too low. Make sure you are starting the correct version.";
    case hsfcFailInvalidApp: return "Invalid Client. Not allowed to connect to Lettermill.";
    case hsfcProtocolError: return "Protocol error";
    // The only code whose text comes from the packet; the others ignore aCarried. Codes without a
    // case, such as hsfcFailTimeout, get the default text.
    case hsfcUnknownReadMsg: return std::string(aCarried);
    default: return "Unknown error";
  }
}

// ---------------------------------------------------------------------------

TQVLMXHandshakeSettings TQVLMXHandshakeSettings::Defaults() {
  // TimeOut is not set here and keeps its member initialiser of 15000 ms.
  TQVLMXHandshakeSettings s;
  StringToGUID("{6D2B9E41-3A7C-4F58-B1D0-8E4C27A95F13}", s.LibraryGUID);
  s.ChallengeKey = {0x5A, 0xC3, 0x17, 0x9E, 0x42, 0xB8, 0x0D, 0x71, 0xE6, 0x2F, 0x94, 0x3B, 0xD0, 0x68, 0xA5, 0x1C,
                    0x7F, 0x03, 0xCA, 0x56, 0x89, 0xEE, 0x21, 0xB4, 0x4D, 0x90, 0x6A, 0xF7, 0x12, 0xDB, 0x38, 0xC5};
  s.AnswerKey = {0xA7, 0x1E, 0x63, 0xF0, 0x2C, 0x95, 0xDA, 0x47, 0x0B, 0x8C, 0x71, 0xE2, 0x36, 0xBF, 0x58, 0x0D,
                 0xC9, 0x24, 0x9B, 0x6E, 0xF3, 0x10, 0x85, 0x5A, 0xD7, 0x3C, 0xA1, 0x4E, 0x9F, 0x62, 0x07, 0xEB};
  return s;
}

TQVLMXHandshakeSettings QVLMXHandshakeSettings() {
  // The copy is made before the guard is released, so a caller keeps a consistent set of values
  // even if the settings are replaced later.
  std::lock_guard guard(gSettingsLock);
  return SettingsSlot();
}

void SetQVLMXHandshakeSettings(const TQVLMXHandshakeSettings& aSettings) {
  std::lock_guard guard(gSettingsLock);
  SettingsSlot() = aSettings;
}

void ChallengeTransform(std::span<std::uint8_t> aBytes, const TQVLMXHandshakeSettings& aSettings) {
  Transform(aBytes, aSettings.ChallengeKey);
}
// The span must start at the same payload byte as in the forward call, because both the mask and
// the key index count from the start of the span.
void ChallengeTransformInverse(std::span<std::uint8_t> aBytes, const TQVLMXHandshakeSettings& aSettings) {
  TransformInverse(aBytes, aSettings.ChallengeKey);
}
void AnswerTransform(std::span<std::uint8_t> aBytes, const TQVLMXHandshakeSettings& aSettings) {
  Transform(aBytes, aSettings.AnswerKey);
}
void AnswerTransformInverse(std::span<std::uint8_t> aBytes, const TQVLMXHandshakeSettings& aSettings) {
  TransformInverse(aBytes, aSettings.AnswerKey);
}

// ---------------------------------------------------------------------------

TQVLMXCommandRef BuildIdentPacket(std::uint32_t aCommand, const TQVLMXClientAppIdentInfo& aIdent) {
  TQVLMXCommandRef packet = NewHandshakePacket(aCommand, TQVLMXClientAppIdentInfo::kWireSize);
  aIdent.Encode(packet->MutablePayload().data());
  return packet;
}

// Layout: kind at 0, tick count at 4, three session ids at 8, 24 and 40, random bytes at 56 and
// 72, checksum at 88.
TQVLMXCommandRef BuildChallengePacket(const TQVLMXGUID& aServiceSess, const TQVLMXGUID& aClientLibSess,
                                      const TQVLMXGUID& aClientAppSess, const TQVLMXHandshakeSettings& aSettings,
                                      std::uint32_t aTickCount) {
  TQVLMXCommandRef packet = NewHandshakePacket(cmdCHAL, kQVLMXChallengeSize);
  std::uint8_t* p = packet->MutablePayload().data();
  PutLE32(p, 2);
  PutLE32(p + 4, aTickCount);
  std::copy(aServiceSess.begin(), aServiceSess.end(), p + 8);
  std::copy(aClientLibSess.begin(), aClientLibSess.end(), p + 24);
  std::copy(aClientAppSess.begin(), aClientAppSess.end(), p + 40);
  const TQVLMXGUID r1 = NewRandomGUID();
  const TQVLMXGUID r2 = NewRandomGUID();
  std::copy(r1.begin(), r1.end(), p + 56);
  std::copy(r2.begin(), r2.end(), p + 72);
  // The CRC covers the plain bytes 8 to 87, so it must be computed after they are filled and
  // before the transform.
  PutLE32(p + 88, TCRC32Hash::HashValue(p + 8, 80));
  // Covers 84 bytes, the 80 checksummed ones and the CRC itself. Kind and tick count stay readable
  // without the key.
  ChallengeTransform(std::span<std::uint8_t>(p + 8, 84), aSettings);
  return packet;
}

TQVLMXCommandRef BuildAnswerPacket(std::uint32_t aTickCount, const TQVLMXGUID& aServiceSess,
                                   const TQVLMXHandshakeSettings& aSettings) {
  TQVLMXCommandRef packet = NewHandshakePacket(cmdHAND, kQVLMXAnswerSize);
  std::uint8_t* p = packet->MutablePayload().data();
  PutLE32(p, aTickCount);
  std::copy(aServiceSess.begin(), aServiceSess.end(), p + 4);
  // Unlike CHAL, the whole payload is transformed, tick count included: 4 bytes of ticks and 16 of
  // session id.
  AnswerTransform(std::span<std::uint8_t>(p, kQVLMXAnswerSize), aSettings);
  return packet;
}

TQVLMXCommandRef BuildFailPacket(std::uint8_t aCode, std::string_view aText) {
  TQVLMXCommandRef packet = NewHandshakePacket(cmdHSFL, kQVLMXFailSize);
  std::uint8_t* p = packet->MutablePayload().data();
  p[0] = aCode;
  std::string text = Utf8ToUtf16LE(aText);
  // Cuts the text to 4096 bytes (2048 UTF-16 units), and the mask keeps the length even so that no
  // unit is split. A text of full length has no terminator.
  text.resize(std::min(text.size(), kQVLMXFailTextBytes) & ~std::size_t(1));
  std::copy(text.begin(), text.end(), p + 1);
  return packet;
}

bool ReadFailPacket(const TQVLMXCommand& aCommand, std::uint8_t& aCode, std::string& aText) {
  if (aCommand.DataSize() != kQVLMXFailSize || aCommand.PayloadSize() < kQVLMXFailSize)
    return false;
  aCode = aCommand.ReadUInt8(0);
  const std::span<const std::uint8_t> area = aCommand.ReadBytes(1, kQVLMXFailTextBytes);
  std::size_t units = 0;
  // Stops at the first zero unit or at the end of the area, so an unterminated text is read in
  // full. Both bytes must be 0: "A" is 41 00 and does not end the text.
  while (units < kQVLMXFailTextBytes / 2 && (area[2 * units] | area[2 * units + 1]) != 0)
    ++units;
  aText = Utf16LEToUtf8(area.data(), units);
  return true;
}

// Returns true for any packet of the right size, even when the checksum does not match; callers
// have to look at ChecksumValid as well.
bool ReadChallengePacket(const TQVLMXCommand& aCommand, const TQVLMXHandshakeSettings& aSettings,
                         TQVLMXChallenge& aChallenge) {
  if (aCommand.DataSize() != kQVLMXChallengeSize || aCommand.PayloadSize() < kQVLMXChallengeSize)
    return false;
  // Works on a local copy because the inverse runs in place and the packet is const.
  std::array<std::uint8_t, kQVLMXChallengeSize> p{};
  const std::span<const std::uint8_t> raw = aCommand.ReadBytes(0, kQVLMXChallengeSize);
  std::copy(raw.begin(), raw.end(), p.begin());
  ChallengeTransformInverse(std::span<std::uint8_t>(p.data() + 8, 84), aSettings);
  aChallenge.Kind = GetLE32(p.data());
  aChallenge.TickCount = GetLE32(p.data() + 4);
  std::copy_n(p.data() + 8, 16, aChallenge.ServiceSess.begin());
  std::copy_n(p.data() + 24, 16, aChallenge.ClientLibSess.begin());
  std::copy_n(p.data() + 40, 16, aChallenge.ClientAppSess.begin());
  std::copy_n(p.data() + 56, 32, aChallenge.Random.begin());
  aChallenge.Checksum = GetLE32(p.data() + 88);
  // Hashes the restored bytes, so this has to follow the inverse transform. Kind and TickCount lie
  // outside the checked range.
  aChallenge.ChecksumValid = aChallenge.Checksum == TCRC32Hash::HashValue(p.data() + 8, 80);
  return true;
}

} // namespace qv
