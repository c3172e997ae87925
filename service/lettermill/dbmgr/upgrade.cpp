/*
 * Reads the version stored in a database and raises it by running SQL scripts kept as program
 * resources. Execute turns the current version into a resource name, runs that script line by line
 * through DoUpgrade, then reads the version back to choose the next one, so the scripts themselves
 * must write the new version to __dbinfo. The loop ends when no script bears the name or a script
 * leaves the version as it was. The version is carried as a double but named and compared in whole
 * hundredths.
 */
#include "service/lettermill/dbmgr/upgrade.h"

#include "service/db.h"
#include "service/module/resources.h"

#include <cmath>
#include <cstdlib>
#include <strings.h>

namespace qv {

namespace {

bool IsSpace(char c) {
  // The cast keeps bytes of 0x80 and up, as in UTF-8 text, from counting as blanks where char is
  // signed.
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

// LF, CR and CR LF all end a line.
std::vector<std::string_view> SplitLines(std::string_view aText) {
  // The views point into aText, which must outlive them. Blank lines stay in the list as empty
  // entries, but a line break at the very end adds none.
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] != '\n' && aText[i] != '\r')
      continue;
    lines.push_back(aText.substr(start, i - start));
    if (aText[i] == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n')
      ++i;
    start = i + 1;
  }
  if (start < aText.size())
    lines.push_back(aText.substr(start));
  return lines;
}

// A decimal number with "." as separator, locale-independent; false unless
// the whole text is one.
bool ParseDecimal(std::string_view aText, double& aValue) {
  aText = Trim(aText);
  if (aText.empty())
    return false;
  size_t i = 0;
  bool negative = false;
  if (aText[i] == '-' || aText[i] == '+')
    negative = aText[i++] == '-';
  double value = 0;
  int digits = 0;
  for (; i < aText.size() && aText[i] >= '0' && aText[i] <= '9'; ++i, ++digits)
    value = value * 10 + (aText[i] - '0');
  if (i < aText.size() && aText[i] == '.') {
    double scale = 0.1;
    for (++i; i < aText.size() && aText[i] >= '0' && aText[i] <= '9'; ++i, ++digits, scale /= 10)
      value += (aText[i] - '0') * scale;
  }
  // At least one digit is needed, on either side of the point: "5." and ".5" pass, "." and "1.15a"
  // do not, and aValue then stays as it was.
  if (digits == 0 || i != aText.size())
    return false;
  aValue = negative ? -value : value;
  return true;
}

} // namespace

double GetDatabaseVersion(TDBConnection& aConn) {
  try {
    auto rs = aConn.NewResultSet();
    if (!aConn.Query("SELECT value FROM __dbinfo WHERE name='version'", rs.get()))
      return -1;
    TDBRow* row = nullptr;
    if (!rs->FetchRow(row) || row->FieldCount() < 1 || row->FieldByIndex(0)->IsNull())
      return -1;
    double version = 0;
    return ParseDecimal(row->FieldByIndex(0)->AsWideString(), version) ? version : -1;
  } catch (const Exception&) {
    return -1;
  }
}

int VersionHundredths(double aVersion) {
  // Rounding matters: 1.15 * 100 comes out just below 115 in binary, and plain truncation would
  // name the script for 1.14.
  return static_cast<int>(std::lround(aVersion * 100));
}

std::string TDBUpgrader::ScriptName(double aVersion) {
  return SafeFormat("UPG_%.4d", {VersionHundredths(aVersion)});
}

TDBUpgrader::TDBUpgrader(TDBConnection& aConn, std::string_view aSection)
    : fConn(aConn), fModRes(std::make_unique<TModuleResources>()), fSection(aSection) {
  LogText("TDBUpgrader created for \"%s\"", {fSection});
  fModRes->GetResourceNames(fSection, fNames);
}

TDBUpgrader::~TDBUpgrader() = default;

bool TDBUpgrader::HasScript(std::string_view aName) const {
  for (const auto& name : fNames)
    if (name.size() == aName.size() && strncasecmp(name.data(), aName.data(), name.size()) == 0)
      return true;
  return false;
}

void TDBUpgrader::Fire(const TUpgradeEvent& aEvent, const char* aName, double aBefore, double aAfter) {
  if (!aEvent)
    return;
  LogText("Do%s Start For %s", {aName, fSection});
  aEvent(fConn, aBefore, aAfter);
  LogText("Do%s End", {aName});
}

void TDBUpgrader::Execute(double& aCurrentVersion) {
  LogText("TDBUpgrader executing");
  bool changed = true;
  while (changed) {
    const std::string name = ScriptName(aCurrentVersion);
    if (!HasScript(name))
      break;
    LogText("Retrieving upgrade resource %s", {name});
    std::string script;
    if (!fModRes->GetResouceContent(fSection, name, script))
      RaiseError("Failed to read upgrade query from resource (does not exist?)");

    const double before = aCurrentVersion;
    fConn.BeginTransaction();
    try {
      LogText("BeforeUpgrade %.2f -> %.2f", {before, aCurrentVersion});
      Fire(BeforeUpgrade, "BeforeUpgrade", before, aCurrentVersion);
      LogText("DoUpgrade %.2f -> %.2f", {before, aCurrentVersion});
      DoUpgrade(script);
      aCurrentVersion = GetDatabaseVersion(fConn);
      LogText("AfterUpgrade %.2f -> %.2f", {before, aCurrentVersion});
      // Still inside the transaction: an exception from the handler undoes the script's changes
      // too.
      Fire(AfterUpgrade, "AfterUpgrade", before, aCurrentVersion);
      LogText("Upgrade complete! %.2f -> %.2f", {before, aCurrentVersion});
      fConn.Commit();
    } catch (...) {
      // An error during the rollback is swallowed so that the caller receives the one that caused
      // it.
      try {
        fConn.Rollback();
      } catch (...) {
      }
      // The new version may have been read back already when AfterUpgrade or Commit fails.
      aCurrentVersion = before;
      throw;
    }
    // Without this test a script that leaves the version alone would run again without end.
    changed = VersionHundredths(aCurrentVersion) != VersionHundredths(before);
  }
}

void TDBUpgrader::DoUpgrade(const std::string& aScript) {
  LogText("DoUpgrade Start For %s", {fSection});
  const std::vector<std::string_view> lines = SplitLines(aScript);
  LogText("%d queries to perform", {static_cast<int>(lines.size())});
  std::unique_ptr<TDBQuery> query = fConn.NewQuery();
  int number = 0;
  for (std::string_view raw : lines) {
    ++number;
    std::string_view trimmed = Trim(raw);
    if (trimmed.empty() || trimmed.substr(0, 2) == "//") {
      LogText("Query %d contains an empty line, skipping", {number});
      continue;
    }
    // "#13#10" stands for a line break inside a text value.
    std::string sql(trimmed);
    // Done after the split into lines, so an inserted break cannot cut a statement in two. Six
    // characters become two, and p moves past them.
    for (size_t p = 0; (p = sql.find("#13#10", p)) != std::string::npos; p += 2)
      sql.replace(p, 6, "\r\n");
    LogText("Executing query \"%d\"", {number});
    if (!query->Prepare(std::string_view(sql)))
      RaiseError("Failed to prepare query: %s", {fConn.GetLastError()});
    if (!query->Execute())
      RaiseError("Failed to execute query: %s", {fConn.GetLastError()});
  }
  LogText("DoUpgrade End");
}

} // namespace qv
