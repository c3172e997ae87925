#pragma once
// The argument and environment arrays the tests hand to posix_spawn.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace qv::testing {

// aStrings as a null-ended array of pointers into them; aStrings must
// outlive the array.
inline std::vector<char*> SpawnPointers(const std::vector<std::string>& aStrings) {
  std::vector<char*> pointers;
  pointers.reserve(aStrings.size() + 1);
  for (const std::string& s : aStrings)
    pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// This process's environment with each "NAME=value" of aEnvironment in the
// place of the inherited variable of that name.
inline std::vector<std::string> SpawnEnvironment(const std::vector<std::string>& aEnvironment) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view variable = *e;
    const std::string_view name = variable.substr(0, variable.find('=') + 1);
    if (name.empty() || std::none_of(aEnvironment.begin(), aEnvironment.end(),
                                     [&](const std::string& r) { return r.rfind(name, 0) == 0; }))
      env.emplace_back(variable);
  }
  env.insert(env.end(), aEnvironment.begin(), aEnvironment.end());
  return env;
}

} // namespace qv::testing
