#pragma once
// The desktop program's own identity: its version record (the service
// accepts a desktop client of major version 12 only) and its names.
#include <cstdint>

namespace qv::glyphwarden {

inline constexpr std::uint16_t kVersion[4] = {12, 0, 0, 0};
inline constexpr const char* kVersionText = "12.0.0.0";
inline constexpr const char* kAppName = "Glyphwarden";
inline constexpr const char* kAppTitle = "Quorvane Glyphwarden";
// The class name of the main window and the program's unique id.
inline constexpr const char* kUniqueId = "TMainFormGlyphwarden";

} // namespace qv::glyphwarden
