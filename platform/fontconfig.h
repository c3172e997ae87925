#pragma once
// The fonts a session's programs see, through fontconfig: the stand-in for
// GDI's font enumeration (EnumFontFamiliesExW) and for the font rescan that
// follows a WM_FONTCHANGE. The process's fontconfig configuration decides
// which folders count (FONTCONFIG_FILE in tests; the system configuration,
// which includes the session's font folder, otherwise).
//
// All calls are safe from any thread; they share one process-wide lock.
#include <string>
#include <vector>

namespace qv::platform {

// One face as fontconfig lists it. Texts are the first value of their
// property (family[0], style[0], fullname[0]); fullName is empty when the
// font names none.
struct FontFace {
  std::string family;
  std::string style;
  std::string fullName;
  std::string format;      // fontformat: "TrueType", "CFF", "Type 1", "PCF", ...
  int weight = 400;        // OpenType weight class (FcWeightToOpenType)
  bool italic = false;     // slanted (italic or oblique)
  bool mono = false;       // fixed pitch (spacing mono or charcell)
  bool symbol = false;     // a symbol font
  bool otLayout = false;   // carries OpenType layout tables
  bool outline = false;    // scalable outlines (no bitmap font)
  std::string file;
  int index = 0;           // face index inside the file
};

// Every face of the current configuration. The configuration is brought up
// to date first (RescanFonts), so fonts added to or removed from its folders
// a moment ago are already counted.
std::vector<FontFace> ListFonts();

// Rebuilds the configuration when its files or any of its font folders
// changed since the last build (to the nanosecond, unlike fontconfig's own
// once-a-second check with its rescan interval). True when it rebuilt.
bool RescanFonts();

// Rescans one font folder and writes fontconfig's cache of it, so that
// every program of the machine finds its fonts without a scan of its own;
// then brings this process's configuration up to date. False when the
// folder could not be scanned.
bool UpdateFolderCache(const std::string& folder);

// The faces of the current configuration whose full name (any of its
// languages' forms) is exactly aFullName; none when no face carries it.
std::vector<FontFace> FindFontsByFullName(const std::string& aFullName);

// The faces of one font file as fontconfig reads them, whatever the
// configuration; none for a file that is no font fontconfig knows.
std::vector<FontFace> QueryFontFile(const std::string& path);

} // namespace qv::platform
