#pragma once
// TDBUpgrader: brings a database forward one version at a time with the SQL
// scripts stored as program resources of one type, each named after the
// version it upgrades from ("UPG_0115" takes 1.15 to 1.16). Each script runs
// in its own transaction, so a failure leaves the database at the version
// of the last script that completed.
#include "foundation/utils/exceptions.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TDBConnection;
class TModuleResources;

QV_DECLARE_EXCEPTION(EDBUpgraderException, Exception);

// (connection, version before the script, version after it)
using TUpgradeEvent = std::function<void(TDBConnection& aConn, double aBeforeVersion, double aAfterVersion)>;

// The version in __dbinfo, read with "." as decimal separator whatever the
// locale; -1 when there is no row, the query fails or the text is no number.
double GetDatabaseVersion(TDBConnection& aConn);

// A version as the whole number of hundredths ("UPG_%.4d" of it names the
// script that upgrades from it); versions compare in this form.
int VersionHundredths(double aVersion);

class TDBUpgrader : public TObjectEx {
  QV_OBJECT(TDBUpgrader, EDBUpgraderException)

public:
  TDBUpgrader(TDBConnection& aConn, std::string_view aSection);
  ~TDBUpgrader() override;
  TDBUpgrader(const TDBUpgrader&) = delete;
  TDBUpgrader& operator=(const TDBUpgrader&) = delete;

  // Runs the scripts from aCurrentVersion on while each changes the version;
  // aCurrentVersion is left at the version read back after the last script.
  // A failing script is rolled back and its exception passed on.
  void Execute(double& aCurrentVersion);

  TUpgradeEvent BeforeUpgrade;
  TUpgradeEvent AfterUpgrade;

  // The script resource name for a version ("UPG_0115" for 1.15).
  static std::string ScriptName(double aVersion);

private:
  void DoUpgrade(const std::string& aScript);
  void Fire(const TUpgradeEvent& aEvent, const char* aName, double aBefore, double aAfter);
  bool HasScript(std::string_view aName) const;

  TDBConnection& fConn;
  std::unique_ptr<TModuleResources> fModRes;
  std::vector<std::string> fNames;
  std::string fSection;
};

} // namespace qv
