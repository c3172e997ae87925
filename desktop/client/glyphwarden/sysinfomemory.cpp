/*
 * Takes one reading of the machine's memory and reports it as three ini sections. Update turns the
 * platform's total and free pairs into records through Info, and ToIni writes the records of the
 * last successful Update through WriteSection, without reading anew.
 */
#include "desktop/client/glyphwarden/sysinfomemory.h"

#include "foundation/rtl/format.h"
#include "foundation/rtl/inifiles.h"
#include "foundation/utils/format.h"
#include "platform/sysinfo.h"

namespace qv::desktop {

namespace {

TMemoryInfo Info(std::uint64_t aTotal, std::uint64_t aFree) {
  TMemoryInfo info;
  info.Total = aTotal;
  info.Free = aFree;
  // A free figure above the total gives 0 here, where the unsigned subtraction would wrap round to
  // a huge number.
  info.Used = aTotal >= aFree ? aTotal - aFree : 0;
  // Total 8000 with 6000 free gives 2000 used and 25 per cent; a total of 0 gives 0 rather than a
  // division by zero.
  info.Percent = aTotal > 0 ? static_cast<float>(static_cast<double>(info.Used) / static_cast<double>(aTotal) * 100.0)
                            : 0.0f;
  return info;
}

void WriteSection(TMemIniFile& aIni, const char* aSection, const TMemoryInfo& aInfo) {
  const auto size = [](std::uint64_t v) { return FormatMemorySize(busBinaryLetters, 2, v) + "B"; };
  aIni.WriteString(aSection, "total", std::to_string(aInfo.Total));
  aIni.WriteString(aSection, "free", std::to_string(aInfo.Free));
  aIni.WriteString(aSection, "used", std::to_string(aInfo.Used));
  aIni.WriteString(aSection, "totalstr", size(aInfo.Total));
  aIni.WriteString(aSection, "freestr", size(aInfo.Free));
  aIni.WriteString(aSection, "usedstr", size(aInfo.Used));
  aIni.WriteString(aSection, "percent", FloatToStrF(aInfo.Percent, 2));
}

} // namespace

constinit const TSystemInfoModuleClass TSysInfoMemory::Class{"TSysInfoMemory",
                                                              &CreateSystemInfoModule<TSysInfoMemory>};

namespace {
// The module is known to the factory while its unit is loaded.
const TSystemInfoFactory::TUnitRegistration gSysInfoMemoryUnit{{"memory", &TSysInfoMemory::Class}};
} // namespace

void TSysInfoMemory::Update() {
  const platform::MemoryStatus status = platform::GetMemoryStatus();
  // A zero physical total is taken as a failed reading. The test comes before the assignments, so
  // the earlier figures stay as they were when it raises.
  if (status.TotalPhys == 0)
    RaiseError("Update: Failed to retrieve memory info");
  fPaged = Info(status.TotalPageFile, status.AvailPageFile);
  fPhysical = Info(status.TotalPhys, status.AvailPhys);
  fVirtual = Info(status.TotalVirtual, status.AvailVirtual);
}

void TSysInfoMemory::ToIni(TMemIniFile& aIniFile) const {
  WriteSection(aIniFile, "memory.paged", fPaged);
  WriteSection(aIniFile, "memory.physical", fPhysical);
  WriteSection(aIniFile, "memory.virtual", fVirtual);
}

} // namespace qv::desktop
