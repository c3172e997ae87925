#pragma once
// The memory figures of the machine for the system information report and
// for the font cache's size limit: page file (commit budget), physical
// memory and the process's address space. The system information module
// "memory".
#include "desktop/client/sysinfo.h"

#include <cstdint>

namespace qv::desktop {

QV_DECLARE_EXCEPTION(ESysInfoMemoryException, ESystemInfoException);

struct TMemoryInfo {
  std::uint64_t Free = 0;
  std::uint64_t Total = 0;
  std::uint64_t Used = 0;
  float Percent = 0;  // Used of Total, in per cent
};

class TSysInfoMemory final : public TSystemInfoModule {
  QV_OBJECT(TSysInfoMemory, ESysInfoMemoryException)

public:
  static const TSystemInfoModuleClass Class;

  // Reads the figures at once.
  TSysInfoMemory() { Update(); }

  // Raises "Update: Failed to retrieve memory info" when the system has no figures.
  void Update() override;
  // Sections "memory.paged", "memory.physical" and "memory.virtual".
  void ToIni(TMemIniFile& aIniFile) const override;

  const TMemoryInfo& Paged() const { return fPaged; }
  const TMemoryInfo& Physical() const { return fPhysical; }
  const TMemoryInfo& Virtual() const { return fVirtual; }

private:
  TMemoryInfo fPaged, fPhysical, fVirtual;
};

} // namespace qv::desktop
