// The system information modules: the "os" section from os-release files of
// the test's own and the running kernel, the factory's registrations made
// when the units start, and the INI helpers the reports are kept with.
#include "desktop/client/glyphwarden/sysinfomemory.h"
#include "desktop/client/helpers/inifiles.h"
#include "desktop/client/sysinfo/os.h"
#include "foundation/rtl/inifiles.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace qv::desktop {
namespace {
namespace sysinfo_test {
namespace {

// Trims every trailing line feed, so the output "x86_64\n" comes back as "x86_64" and can be
// spliced into an expected INI line. Line breaks inside the output stay, and the empty check comes
// first because back() needs at least one character.
std::string Line(const std::vector<std::string>& aArgs) {
  std::string out = qv::testing::RunProgram(aArgs);
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

// Binary mode keeps the \r\n and lone \r of a test's text as they are, since the parser's handling
// of them is what some cases check. The stream is a temporary, so the file is flushed and closed
// before its path is returned.
std::filesystem::path WriteFile(const char* aName, const std::string& aText) {
  const std::filesystem::path file = qv::testing::ScratchDir("sysinfo") / aName;
  std::ofstream(file, std::ios::binary) << aText;
  return file;
}

// Turns a factory exception into its message, so one comparison checks both that it was raised and
// what it says. An exception of another type passes through and fails the test.
template <class F>
std::string RaisedBy(F aCall) {
  try {
    aCall();
  } catch (const EClassFactoryException& e) {
    return e.Message();
  }
  return "nothing raised";
}

TEST(SysInfoOS, SectionFromTheOsReleaseFileAndTheRunningKernel) {
  const std::filesystem::path release = WriteFile("os-release",
                                                  "# written by the test\n"
                                                  "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                                  "NAME=\"Debian GNU/Linux\"\n"
                                                  "VERSION_ID=\"12\"\n"
                                                  "VERSION_CODENAME=bookworm\n"
                                                  "ID=debian\n");
  const std::filesystem::path installed = qv::testing::ScratchDir("installed");
  const TSysInfoOS os(TSysInfoOSSources{release, installed});
  TMemIniFile ini;
  os.ToIni(ini);

  // The install date is the folder's birth time as the system's own tools
  // tell it (day 0 where the file system keeps none).
  const std::string born = Line({"stat", "-c", "%W", installed.string()});
  // An InstallDate of 0.0 is day 0, 30 December 1899, which the report prints as 30-12-99. The -u
  // keeps the expected day in UTC, so the machine's time zone cannot move it.
  const std::string date = born == "0" ? "30-12-99" : Line({"date", "-u", "-d", "@" + born, "+%d-%m-%y"});
  const std::string machine = Line({"uname", "-m"});
  // The report has just two architecture words: a machine such as aarch64 is expected as "x64"
  // too, and whatever is not in this list as "x86".
  const bool wide = machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" || machine == "s390x" ||
                    machine == "riscv64";
  // Comparing the whole text also fixes the order of the keys and the \r\n line ends. The full
  // name is put together from manufacturer, major and minor name; PRETTY_NAME would have brought
  // brackets around bookworm.
  EXPECT_EQ(MemIniFileToText(ini), "[os]\r\n"
                                   "class=linux\r\n"
                                   "manufacturer=Debian GNU/Linux\r\n"
                                   "majorname=12\r\n"
                                   "minorname=bookworm\r\n"
                                   "servicepack=" + Line({"uname", "-r"}) + "\r\n"
                                   "build=0\r\n"
                                   "buildinfo=" + Line({"uname", "-v"}) + "\r\n"
                                   "fullname=Debian GNU/Linux 12 bookworm\r\n"
                                   "architecture=" + std::string(wide ? "x64" : "x86") + "\r\n"
                                   "installdate=" + date + "\r\n");
  EXPECT_EQ(os.ComposeFullName(), "Debian GNU/Linux 12 bookworm");
}

TEST(SysInfoOS, NamesFromEveryKindOfOsReleaseFile) {
  struct TCase {
    const char* Name;
    std::string Text;  // empty: no file at all
    const char* Manufacturer;
    const char* Major;
    const char* Minor;
    std::uint32_t Build;
  };
  // BUILD_ID has two uses. 20240611 is a number that fits 32 bits, so it becomes the build and
  // VERSION_ID gives the major name. "rolling" is no number and 4294967296 is one more than 32
  // bits hold, so both become the major name as text and the build stays 0. In the quoting case
  // \\n is no escape the parser knows, so backslash and n both stay.
  const TCase cases[] = {
      {"edition before code name", "NAME=Fedora Linux\nVERSION_ID=40\nVARIANT=\"Workstation Edition\"\n"
                                   "VERSION_CODENAME=\"\"\n",
       "Fedora Linux", "40", "Workstation Edition", 0},
      {"rolling release", "NAME='Arch Linux'\nBUILD_ID=rolling\n", "Arch Linux", "rolling", "", 0},
      {"numbered image", "NAME=Image\r\nBUILD_ID=20240611\r\nVERSION_ID=1.2\r\n", "Image", "1.2", "", 20240611},
      {"build beyond 32 bits", "NAME=Image\nBUILD_ID=4294967296\n", "Image", "4294967296", "", 0},
      {"shell quoting", "NAME=\"Say \\\"hi\\\" \\$HOME \\\\ \\n\"\n  VERSION_ID = '7 \"x\"' \n", "Say \"hi\" $HOME \\ \\n",
       "7 \"x\"", "", 0},
      {"a later line wins, comments and stray lines are skipped",
       "NAME=First\n#NAME=Comment\nnonsense\n=value\nNAME=Second\n", "Second", "Unknown", "", 0},
      {"an open quote keeps the text", "NAME=\"Open\n", "\"Open", "Unknown", "", 0},
      {"no file", "", "Linux", "Unknown", "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::filesystem::path missing = qv::testing::ScratchDir("sysinfo") / "missing";
    // The missing path is also given as the install folder in every case, which is why the install
    // date is expected to be 0.0 throughout.
    const TSysInfoOS os(TSysInfoOSSources{c.Text.empty() ? missing : WriteFile("os-release", c.Text), missing});
    EXPECT_EQ(os.Manufacturer(), c.Manufacturer);
    EXPECT_EQ(os.MajorName(), c.Major);
    EXPECT_EQ(os.MinorName(), c.Minor);
    EXPECT_EQ(os.BuildNumber(), c.Build);
    EXPECT_EQ(os.InstallDate(), 0.0);
  }
}

TEST(SysInfoOS, ALineBreakInsideAValueCannotAddToTheReport) {
  // A carriage return ends the line in the file already, so what follows it
  // is a line of the file, not a section of the report.
  const TSysInfoOS os(TSysInfoOSSources{WriteFile("os-release", "NAME=\"Evil\r[os]\rclass=windows\"\n"), "/"});
  TMemIniFile ini;
  os.ToIni(ini);
  // The report is parsed again because a line break smuggled into a value would only show on
  // reading, as another section or a second class key.
  const TMemIniFile back(MemIniFileToText(ini));
  EXPECT_EQ(back.ReadSections(), std::vector<std::string>{"os"});
  EXPECT_EQ(back.ReadString("os", "class", ""), "linux");
  // The value ends at the carriage return, before its closing quote, so the opening quote is kept
  // as text.
  EXPECT_EQ(back.ReadString("os", "manufacturer", ""), "\"Evil");
}

TEST(SystemInfoFactory, ModulesRegisteredAtStartAreMadeByNameAndTheLastUnregisteredEmptiesIt) {
  ASSERT_TRUE(TSystemInfoFactory::Registered("os"));
  ASSERT_TRUE(TSystemInfoFactory::Registered("memory"));
  // The name was registered as "os"; finding it as "OS" shows that the lookup ignores case.
  EXPECT_EQ(TSystemInfoFactory::FindClassType("OS"), &TSysInfoOS::Class);

  // A report: every registered module writes its sections.
  TMemIniFile report;
  for (const auto& [name, cls] : TSystemInfoFactory::Items())
    TSystemInfoFactory::CreateInstance(name)->ToIni(report);
  EXPECT_EQ(report.ReadString("os", "class", ""), "linux");
  // The default "0" makes a missing key fail the comparison instead of making stoull throw on an
  // empty text.
  EXPECT_GT(std::stoull(report.ReadString("memory.physical", "total", "0")), 0u);

  // A name that is taken is refused, not replaced, so the first registration stays in force.
  EXPECT_EQ(RaisedBy([] { TSystemInfoFactory::RegisterClass("os", &TSysInfoOS::Class); }),
            "RegisterClass: Class already registered \"os\"");
  EXPECT_EQ(RaisedBy([] { TSystemInfoFactory::CreateInstance("cpu"); }), "FindClassType: Class not registered \"cpu\"");

  // The units' registrations come back however the checks below end.
  struct TRestore {
    // The factory is shared by the whole process, so tests that run later need both modules back.
    // Everything is unregistered first because registering a name that is still there raises, and
    // an exception leaving a destructor would end the program.
    ~TRestore() {
      TSystemInfoFactory::UnRegisterAll();
      TSystemInfoFactory::RegisterClass("os", &TSysInfoOS::Class);
      TSystemInfoFactory::RegisterClass("memory", &TSysInfoMemory::Class);
    }
  } restore;
  // One module is removed by its class and the other by its name, so both ways are covered. The
  // checks that follow need the factory to be empty.
  TSystemInfoFactory::UnRegisterClass(&TSysInfoOS::Class);
  EXPECT_FALSE(TSystemInfoFactory::Registered("os"));
  TSystemInfoFactory::UnRegisterClass("memory");
  EXPECT_TRUE(TSystemInfoFactory::Items().empty());
  EXPECT_FALSE(TSystemInfoFactory::Registered("memory"));
  EXPECT_FALSE(TSystemInfoFactory::Registered(&TSysInfoMemory::Class));
  // An empty factory has a message of its own, unlike the "not registered" one that "cpu" got
  // while other modules were there.
  EXPECT_EQ(RaisedBy([] { TSystemInfoFactory::CreateInstance("os"); }),
            "FindClassType: Empty factory, cannot create instance");
  EXPECT_EQ(RaisedBy([] { TSystemInfoFactory::UnRegisterClass("memory"); }),
            "UnRegisterClass: Empty factory, cannot unregister");
}

TEST(IniHelpers, TextReplacesTheWholeDocumentAnd64BitValuesAreDecimal) {
  TMemIniFile ini;
  ini.WriteString("old", "key", "gone");
  // The text mixes \n, \r\n and a lone \r, and each must end a line: "[ident]\rdispname=Bold"
  // gives a section and a key. The section "old" must be gone afterwards.
  MemIniFileFromText(ini, "[fields]\nweightop=between\r\n[ident]\rdispname=Bold\n");
  WriteInt64(ini, "fields", "size", 5'000'000'000);
  // The lowest 64-bit value is written as a subtraction because 9223372036854775808 does not fit a
  // signed 64-bit literal before the minus is applied.
  WriteInt64(ini, "fields", "low", -9'223'372'036'854'775'807 - 1);
  // Keys written later go to the end of their own section, so size and low stand before [ident]
  // and not at the end of the text.
  EXPECT_EQ(MemIniFileToText(ini), "[fields]\r\nweightop=between\r\nsize=5000000000\r\nlow=-9223372036854775808\r\n"
                                   "[ident]\r\ndispname=Bold\r\n");
}

} // namespace
} // namespace sysinfo_test
} // namespace
} // namespace qv::desktop
