/*
 * Defines the class reference for DSIG tables and converts between string lists and multi-string
 * registry values. Reading splits the raw data at NULs, and writing joins the strings with NULs
 * and quotes where needed. Quotes are not removed on reading, so callers get them as stored.
 */
#include "service/sfntfont/tables/dsig.h"

#include "platform/registry.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTDSIGTable);

namespace {

// Doubles each inner quote and encloses the result, so a"b becomes "a""b".
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"')
      out += '"';
  }
  return out + "\"";
}

} // namespace

int ReadRegMultiSz(const platform::RegKey& aKey, const std::string& aName, std::vector<std::string>* aStrings) {
  if (aStrings == nullptr)
    throw ERegistryException("Invalid parameter: nil pointer");
  aStrings->clear();
  std::optional<platform::RegValue> value;
  try {
    value = aKey.TryReadValue(aName);
  } catch (const platform::RegistryError&) {
    // A registry error looks to the caller like a missing value: 0 and an empty list.
    return 0;
  }
  if (!value || value->data.empty())
    return 0;
  const std::string& data = value->data;
  size_t start = 0;
  while (start <= data.size()) {
    size_t end = data.find('\0', start);
    // Data without a closing NUL still yields its last string.
    if (end == std::string::npos)
      end = data.size();
    std::string item = data.substr(start, end - start);
    // For a, NUL, b, NUL, NUL this stops at the third, empty item and the result is 2. Two NULs
    // alone give one empty string.
    if (item.empty() && !aStrings->empty())
      break;
    aStrings->push_back(std::move(item));
    if (end >= data.size())
      break;
    start = end + 1;
  }
  return static_cast<int>(aStrings->size());
}

void WriteRegMultiSz(const platform::RegKey& aKey, const std::string& aName, const std::vector<std::string>* aStrings) {
  if (aStrings == nullptr)
    throw ERegistryException("Invalid parameter: nil pointer");
  std::string joined;
  if (aStrings->size() == 1 && aStrings->front().empty()) {
    joined = "\"\"";
  } else {
    for (size_t i = 0; i < aStrings->size(); ++i) {
      const std::string& s = (*aStrings)[i];
      if (i)
        joined += '\0';
      joined += s.find('"') != std::string::npos ? Quoted(s) : s;
    }
  }
  // An empty list is therefore stored as just the two NULs.
  joined.append(2, '\0');
  // The caller does not learn whether the registry took the value.
  platform::RegSetValueEx(aKey, aName, platform::RegValue{platform::REG_MULTI_SZ, joined});
}

} // namespace qv
