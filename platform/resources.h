#pragma once
// Program resources: files compiled into the binary at build time (upgrade
// scripts, data files, templates) and looked up by type and name, the way a
// Windows program reads its own resource section.
//
// The build step (qv_add_resources in cmake/Quorvane.cmake) turns files into
// an object library whose objects register their bytes here while the program
// starts. Lookups are valid from main() on; the bytes live as long as the
// program (or the shared library that carried them) stays loaded.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

using ResourceBytes = std::span<const std::byte>;

// The bytes of resource `name` of `type`; nothing when no such resource.
// Types and names compare without regard to ASCII case, as Windows does.
std::optional<ResourceBytes> FindResource(std::string_view type, std::string_view name);

// The names of every resource of `type`, sorted (ASCII case ignored).
std::vector<std::string> ResourceNames(std::string_view type);

// One embedded file, as the generated code describes it.
struct ResourceRecord {
  const char* type;
  const char* name;
  const void* data;
  std::size_t size;
};

// Registers a table of records for the lifetime of the object; generated code
// keeps one of these in static storage. A (type, name) already registered
// keeps its first bytes.
class ResourceRegistration {
public:
  explicit ResourceRegistration(std::span<const ResourceRecord> records);
  ~ResourceRegistration();
  ResourceRegistration(const ResourceRegistration&) = delete;
  ResourceRegistration& operator=(const ResourceRegistration&) = delete;

private:
  std::span<const ResourceRecord> fRecords;
};

} // namespace qv::platform
