/*
 * Keeps one process-wide map from upper-cased type and name to resource records. Registration
 * objects fill it and take their entries out again, while the lookup functions read it, all under
 * the table's mutex. The map stores pointers into the registered arrays rather than copies, so an
 * array must stay in place until its registration object is destroyed.
 */
#include "platform/resources.h"

#include <map>
#include <mutex>

namespace qv::platform {

namespace {

std::string Key(std::string_view type, std::string_view name) {
  std::string key;
  key.reserve(type.size() + name.size() + 1);
  for (char c : type)
    key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  // A separator that cannot occur in a type keeps "AB"+"C" apart from "A"+"BC".
  key.push_back('\0');
  for (char c : name)
    key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return key;
}

struct Table {
  std::mutex lock;
  std::map<std::string, const ResourceRecord*> entries;
};

// Built on first use, which is the first registration during static
// initialisation, so it outlives every registration object.
Table& TheTable() {
  static Table table;
  return table;
}

ResourceBytes BytesOf(const ResourceRecord& r) {
  return {static_cast<const std::byte*>(r.data), r.size};
}

} // namespace

ResourceRegistration::ResourceRegistration(std::span<const ResourceRecord> records) : fRecords(records) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  for (const ResourceRecord& r : fRecords)
    t.entries.emplace(Key(r.type, r.name), &r);
}

ResourceRegistration::~ResourceRegistration() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  for (const ResourceRecord& r : fRecords) {
    auto it = t.entries.find(Key(r.type, r.name));
    // A duplicate that lost to an earlier registration finds the other record here; comparing
    // addresses keeps it from removing an entry that is not its own.
    if (it != t.entries.end() && it->second == &r)
      t.entries.erase(it);
  }
}

std::optional<ResourceBytes> FindResource(std::string_view type, std::string_view name) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.entries.find(Key(type, name));
  if (it == t.entries.end())
    return std::nullopt;
  return BytesOf(*it->second);
}

std::vector<std::string> ResourceNames(std::string_view type) {
  // An empty name leaves the type and the separator: "ab" gives "AB\0", so the scan ends before
  // keys of type "ABC".
  const std::string prefix = Key(type, {});
  std::vector<std::string> names;
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  for (auto it = t.entries.lower_bound(prefix); it != t.entries.end() && it->first.starts_with(prefix); ++it)
    names.emplace_back(it->second->name);
  return names;
}

} // namespace qv::platform
