#pragma once
#include <filesystem>
#include <vector>

namespace qv::testing {

// Writes a fontconfig configuration that knows only aFolders (its cache
// below the machine root) and points FONTCONFIG_FILE at it, for this
// process and the programs it starts. Returns the configuration's path.
std::filesystem::path UseFontconfigFolders(const std::vector<std::filesystem::path>& aFolders);

} // namespace qv::testing
