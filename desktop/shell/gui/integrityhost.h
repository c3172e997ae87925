#pragma once
// What the integrity panel asks of the program: the resource module's
// pictures of the five kinds of findings and the font, at the panel's
// density.
#include "desktop/panels/integrity.h"

namespace qv::datamodule {
class TResourceModule;
}

namespace qv::gui {

// The icon names that stand for the panel's image indexes 105 (unmarked)
// to 109 (error) in the resource module's icon list.
const std::array<const char*, 5>& IntegrityIconNames();

class TIntegrityShellHost final : public desktop::IIntegrityFrameHost {
public:
  // aResources borrowed, may be null (no pictures then).
  explicit TIntegrityShellHost(const datamodule::TResourceModule* aResources) : fResources(aResources) {}

  void ReinitDPIAwareness(const QWidget& aControl, std::array<QIcon, 5>& aImages, QFont& aFont) const override;

private:
  const datamodule::TResourceModule* fResources;
};

} // namespace qv::gui
