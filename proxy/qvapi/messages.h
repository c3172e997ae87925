#pragma once
// The suite's own registered window message, through which the service
// configuration utility asks running programs for a forced error report, a
// forced crash or a shutdown. WParam names the addressee, LParam the
// command: four ASCII characters read as a little-endian number.
#include <cstdint>

namespace qv::qvapi {

constexpr std::uint32_t FourCC(const char (&aText)[5]) {
  return std::uint32_t(std::uint8_t(aText[0])) | std::uint32_t(std::uint8_t(aText[1])) << 8 |
         std::uint32_t(std::uint8_t(aText[2])) << 16 | std::uint32_t(std::uint8_t(aText[3])) << 24;
}

inline constexpr std::uint32_t kAppIdProxy = FourCC("LMXP");
inline constexpr std::uint32_t kAppIdEveryProgram = 0x5050EEEE;
inline constexpr std::uint32_t kAppCmdErrorReport = FourCC("RERE");
inline constexpr std::uint32_t kAppCmdCrash = FourCC("CRSH");
inline constexpr std::uint32_t kAppCmdShutdown = FourCC("SHTD");
static_assert(kAppCmdErrorReport == 0x45524552 && kAppCmdCrash == 0x48535243 && kAppCmdShutdown == 0x44544853);

inline constexpr const char* kAppMessageName = "WM_QUORVANE_APPLICATION";

// The message's number in the session, registered on the first call and
// kept; 0 while it could not be registered (tried again on the next call).
std::uint32_t AppMessageId();

} // namespace qv::qvapi
