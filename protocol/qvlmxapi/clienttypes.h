#pragma once
// The kind of program at the other end of a connection, derived from the
// application id it sent in the handshake.
#include <cstdint>
#include <string_view>

namespace qv {

enum TQVLMXClientType : std::uint32_t {
  sctUnknown = 0,
  sctService = 1,    // never derived
  sctInternal = 2,   // never derived
  sctRelaydesk = 3,
  sctGlyphwarden = 4,
  sctPlugin = 5,
};

// The type for a four-character application id (UTF-16, case-sensitive);
// sctUnknown for anything that is not exactly one of the known ids.
TQVLMXClientType ClientTypeFromAppId(std::u16string_view aAppId);

} // namespace qv
