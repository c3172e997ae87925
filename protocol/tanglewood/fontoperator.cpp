/*
 * Maps status and operation numbers to fixed texts. Both functions take raw integers and have a
 * fallback for values they do not list.
 */
#include "protocol/tanglewood/fontoperator.h"

#include <array>

namespace qv {

std::string_view WorkItemStatusText(std::uint32_t aStatus) {
  // A text's position is its status value: 12 gives "Access denied". Slots 17 and 18 are filled so
  // that 19 still finds "Move failed".
  static constexpr std::array<std::string_view, 22> kTexts = {
      "Processing...",      "Succeeded",     "Installation failed", "Uninstall failed", "Load failed",
      "Unload failed",      "System protected", "User protected",   "Already exists",   "Not available",
      "Not found",          "Similar installed", "Access denied",   "Still active",     "Delete failed",
      "Similar loaded",     "Same collection", "Unknown",           "Unknown",          "Move failed",
      "Copy failed",        "No client available"};
  // The views point at string literals, so they stay valid for the whole run.
  return aStatus < kTexts.size() ? kTexts[aStatus] : std::string_view("Unknown");
}

std::string_view FontOperationReportName(std::uint32_t aOperation) {
  switch (aOperation) {
    case foInstall:
    case foInstallSmart: return "install";
    case foLoad: return "load";
    case foLoadTemp: return "temporary load";
    case foUninstall: return "uninstall";
    case foIgnoreFromGW: return "ignore";
    case foDeleteFromFS:
    case foDeleteFromGW:
    case foDeleteFromAll:
    case foDeleteSelRes:
    case foDeleteSelResRec: return "delete";
    case foRegistryFix: return "fix registry issue";
    case foRemoveErrRes: return "delete resource";
    case foMoveFonts:
    case foMoveFontsRec: return "move";
    case foCopyFonts: return "copy";
    // Removals from a group, 16 and 17, also end here and have no report name.
    default: return "";
  }
}

} // namespace qv
