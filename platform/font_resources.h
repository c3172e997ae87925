#pragma once
// The session's loaded-font table: the stand-in for AddFontResourceW and
// RemoveFontResourceW. A font loaded in a session is a link to its file in
// run/sessions/<id>/fonts/ (a folder the session's fontconfig setup
// includes), counted as Windows counts it: every add of a file raises its
// count, every remove lowers it, and the link goes with the last remove. The
// counts live beside the folder, shared by all of the session's processes
// under a file lock. Each change is followed by a fontconfig rescan, so the
// calling process sees it at once.
//
// A Type 1 font is named as Windows names it, "metrics|outline": both
// files are linked.
#include "platform/registry.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace qv::platform {

// The loaded-font folder of a session (not created).
std::filesystem::path SessionFontsDir(std::uint32_t aSessionId);

// The number of faces added (0: no font fontconfig can read, or the file
// cannot be linked).
int AddFontResourceW(const std::string& aFileName);
// Non-zero when the file was loaded in the session; the count goes down by
// one, and the link goes when it reaches 0.
int RemoveFontResourceW(const std::string& aFileName);
// How often the file is loaded in the calling process's session now.
int LoadedFontCount(const std::string& aFileName);

// DeleteFileW: ERROR_SUCCESS, or the Windows error of errno
// (ERROR_FILE_NOT_FOUND for ENOENT and ENOTDIR, ERROR_ACCESS_DENIED for
// EACCES, EPERM, EROFS and EISDIR, ERROR_GEN_FAILURE otherwise).
inline constexpr LSTATUS ERROR_GEN_FAILURE = 31;
LSTATUS DeleteFileW(const std::string& aFileName);
LSTATUS WindowsErrorOfErrno(int aErrno);

} // namespace qv::platform
