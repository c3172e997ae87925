// The registry's console tool: values an installer script writes are read
// back through the registry, and a missing key or a bad command fails.
#include "platform/registry.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {
namespace reg_tool_test {

TEST(RegTool, AddsAndQueriesStringsAndNumbers) {
  int code = -1;
  // Without /t the value is stored as a string; the typed read below would throw for another type.
  qv::testing::RunProgram({QV_REG_EXE, "add", "HKLM\\Software\\Quorvane\\Glyphwarden", "/v", "Path", "/d",
                           "/opt/quorvane dir"},
                          &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Glyphwarden").ReadString("Path"),
            "/opt/quorvane dir");
  // The data arrives as the text "1" and must come back as a number, this time under the current
  // user's root.
  qv::testing::RunProgram({QV_REG_EXE, "add", "HKCU\\Software\\Quorvane\\Glyphwarden", "/v", "SafeMode", "/t",
                           "REG_DWORD", "/d", "1"},
                          &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(RegKey::Open(HKEY_CURRENT_USER, "Software\\Quorvane\\Glyphwarden").ReadDword("SafeMode"), 1u);
  // The long root name reaches the same key as HKLM above, and the output is the bare value plus a
  // newline.
  EXPECT_EQ(qv::testing::RunProgram(
                {QV_REG_EXE, "query", "HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Glyphwarden", "/v", "Path"}, &code),
            "/opt/quorvane dir\n");
  EXPECT_EQ(code, 0);

  // Code 1 is for a well-formed query that finds nothing. Code 2 is for commands that are refused:
  // an unknown root, no /d, an unsupported type, an unknown verb.
  struct Case {
    std::vector<std::string> args;
    int code;
  } failures[] = {
      {{"query", "HKLM\\Software\\Nothing", "/v", "Path"}, 1},
      {{"add", "HKXX\\Software", "/v", "Path", "/d", "x"}, 2},
      {{"add", "HKLM\\Software", "/v", "Path"}, 2},
      {{"add", "HKLM\\Software", "/v", "Path", "/t", "REG_BINARY", "/d", "x"}, 2},
      {{"remove", "HKLM\\Software", "/v", "Path"}, 2},
  };
  for (const Case& c : failures) {
    std::vector<std::string> args{QV_REG_EXE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // code is overwritten on each pass, so the comparison below sees this command's result.
    qv::testing::RunProgram(args, &code);
    EXPECT_EQ(code, c.code) << c.args[0] << " " << c.args[1];
  }
}

} // namespace reg_tool_test
} // namespace
} // namespace qv::platform
