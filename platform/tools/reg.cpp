// qv-reg: the registry's console tool, as an installer script uses it.
//   qv-reg add <KEY> /v <name> [/t REG_SZ|REG_DWORD] /d <data>
//   qv-reg query <KEY> /v <name>
// KEY starts with HKLM\ or HKCU\ (or the long names). Exit 0 on success,
// 1 with the registry's message otherwise.
#include "platform/registry.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace qv::platform;

// Cuts at the first backslash: HKLM\Software\X gives the root HKLM and the subkey Software\X, and
// a key without a backslash gives an empty subkey. Root names must be in capitals. On false aRoot
// is left unset.
bool SplitKey(const std::string& aKey, RegRoot& aRoot, std::string& aSubKey) {
  const auto slash = aKey.find('\\');
  const std::string root = aKey.substr(0, slash);
  aSubKey = slash == std::string::npos ? std::string() : aKey.substr(slash + 1);
  if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE")
    aRoot = HKEY_LOCAL_MACHINE;
  else if (root == "HKCU" || root == "HKEY_CURRENT_USER")
    aRoot = HKEY_CURRENT_USER;
  else
    return false;
  return true;
}

int Usage() {
  std::cerr << "usage: qv-reg add KEY /v NAME [/t REG_SZ|REG_DWORD] /d DATA\n"
               "       qv-reg query KEY /v NAME\n";
  // Exit code 2 sets a malformed command line apart from a failure in the registry, which gives 1.
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2)
    return Usage();
  std::string name, type = "REG_SZ", data;
  bool haveName = false, haveData = false;
  // Options come in pairs after the command and the key. The loop stops before a last option
  // without a value, as in add KEY /v; the parity check below then finds one argument left over.
  for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
    if (args[i] == "/v")
      name = args[i + 1], haveName = true;
    else if (args[i] == "/t")
      type = args[i + 1];
    else if (args[i] == "/d")
      data = args[i + 1], haveData = true;
    else
      return Usage();
  }
  if ((args.size() - 2) % 2 != 0 || !haveName)
    return Usage();
  RegRoot root;
  std::string subKey;
  if (!SplitKey(args[1], root, subKey))
    return Usage();
  try {
    if (args[0] == "add") {
      if (!haveData || (type != "REG_SZ" && type != "REG_DWORD"))
        return Usage();
      // The key is created before the data is converted. Base 0 below takes 0x10 as 16 and 010 as
      // 8; text that is no number throws and ends with exit code 1.
      const RegKey key = RegKey::Create(root, subKey);
      if (type == "REG_SZ")
        key.WriteString(name, data);
      else
        key.WriteDword(name, static_cast<uint32_t>(std::stoul(data, nullptr, 0)));
      return 0;
    }
    if (args[0] == "query") {
      const RegKey key = RegKey::Open(root, subKey);
      const RegValue value = key.ReadValue(name);
      if (value.type == REG_DWORD)
        std::cout << value.AsDword() << '\n';
      else
        std::cout << value.AsString() << '\n';
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "qv-reg: " << e.what() << '\n';
    return 1;
  }
  return Usage();
}
