#include "desktop/shell/gui/integrityhost.h"

#include "desktop/shell/datamodule/resources.h"

#include <algorithm>
#include <string_view>

namespace qv::gui {

const std::array<const char*, 5>& IntegrityIconNames() {
  // The icon list keeps its font states where the integrity pictures were
  // once numbered: the kinds take the notification styles' pictures, an
  // unmarked line the question mark.
  static constexpr std::array<const char*, 5> kNames = {"emblem-question", "dialog-positive", "dialog-information",
                                                        "dialog-warning", "dialog-error"};
  return kNames;
}

void TIntegrityShellHost::ReinitDPIAwareness(const QWidget& aControl, std::array<QIcon, 5>& aImages,
                                             QFont& aFont) const {
  if (fResources == nullptr)
    return;
  const datamodule::TScaledIcons icons = fResources->ReinitDPIAwareness(aControl, aFont);
  const auto& names = datamodule::IconNames();
  for (std::size_t i = 0; i < aImages.size(); ++i) {
    const std::string_view name = IntegrityIconNames()[i];
    const auto it = std::find_if(names.begin(), names.end(), [name](const char* aName) { return name == aName; });
    aImages[i] = it == names.end() ? QIcon() : icons.Menu->Icon(static_cast<int>(it - names.begin()));
  }
}

} // namespace qv::gui
