/*
 * Writes a fontconfig file into a scratch folder and points the environment at it, which must
 * happen before fontconfig loads its configuration.
 */
#include "testing/fontconfig.h"

#include "testing/temp_root.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace qv::testing {

namespace {
std::string Escaped(const std::string& aText) {
  std::string out;
  for (char c : aText) {
    switch (c) {
      // The ampersand opens an XML entity, so a folder a&b is written as a&amp;b.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}
} // namespace

std::filesystem::path UseFontconfigFolders(const std::vector<std::filesystem::path>& aFolders) {
  const std::filesystem::path dir = ScratchDir("fontconfig");
  const std::filesystem::path file = dir / "fonts.conf";
  std::ofstream out(file, std::ios::trunc);
  out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
  for (const auto& folder : aFolders)
    out << "  <dir>" << Escaped(folder.string()) << "</dir>\n";
  out << "  <cachedir>" << Escaped((dir / "cache").string()) << "</cachedir>\n</fontconfig>\n";
  // Closed before the variable is set, so the buffered text is written out before a reader is sent
  // to the file.
  out.close();
  ::setenv("FONTCONFIG_FILE", file.c_str(), 1);
  return file;
}

} // namespace qv::testing
