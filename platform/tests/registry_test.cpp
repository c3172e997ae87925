/*
 * Exercises the registry through its API and through the hive files underneath it, so that what a
 * caller reads and what is stored on disk are checked against each other. The fixture deletes the
 * registry folder before each test, and several tests depend on that empty start. Child processes
 * stand in for readers without a cached hive and for users with fewer rights; they report through
 * exit codes, with a different number for each failed step where there are several. Some tests
 * change hive files, their modes or their owner directly and then expect a specific status from
 * the API. Two tests need root and are skipped without it.
 */
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/registry_hive.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
namespace registry_test {

namespace fs = std::filesystem;
using namespace qv::platform;
using qv::testing::ChildProcess;

// Binary mode keeps each byte, so results can be compared exactly. A file that cannot be opened
// gives an empty string, not an error.
std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole content in place, bypassing the registry's own way of writing.
void WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// The machine hive's file has no extension; tests append ".lock" to this path to reach its lock
// file.
fs::path MachineHive() { return RegistryDir() / "machine"; }

// Starts each test without any hive, which also lets a test assert that a hive was not created.
class Registry : public ::testing::Test {
protected:
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(RegistryDir(), ec);
  }
};

// Covers NUL, newline, quote, backslash and bytes that are not valid UTF-8, so a flaw in escaping
// any byte value would show.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i)
    s += static_cast<char>(i);
  return s;
}

// One value to store; an empty name stands for the key's default value.
struct ValueCase {
  const char* name;
  RegValue value;
};

// Built afresh on each call, so the writing test and its child process compare against the same
// list. Data with embedded NULs is given with an explicit length, because a string made from the
// bare literal would end at the first NUL: "abc\0def" needs its 7. Type 9 checks that a type
// without a reader of its own keeps both its number and its bytes.
std::vector<ValueCase> ValueCases() {
  return {
      {"Plain", RegValue::String("/var/lib/quorvane")},
      {"Empty", RegValue::String("")},
      {"Awkward", RegValue::String("line1\nline2\r\n\ttab \"quoted\" back\\slash ] [x] =sz:\"")},
      {"Unicode", RegValue::String("Grüße – Ωmega – 日本語 – 🙂")},
      {"ControlAndStrayBytes", RegValue::String(std::string("a\x01\x1f\x7f\xff\xc3", 6))},
      {"WithNul", RegValue{REG_SZ, std::string("abc\0def", 7)}},
      {"Expand", RegValue::ExpandString("%HOME%\\fonts")},
      {"Multi", RegValue::MultiString({"T", "a b.pfm", "Ünï.pfb"})},
      {"MultiEmpty", RegValue{REG_MULTI_SZ, std::string("\0\0", 2)}},
      {"DwordZero", RegValue::Dword(0)},
      {"DwordMax", RegValue::Dword(0xFFFFFFFFu)},
      {"Qword", RegValue::Qword(0x0123456789ABCDEFull)},
      {"Binary", RegValue::Binary(AllBytes())},
      {"BinaryEmpty", RegValue::Binary("")},
      {"None", RegValue{REG_NONE, std::string("\0\1", 2)}},
      {"OtherType", RegValue{9, "resource list"}},
      {"", RegValue::String("the default value")},
  };
}

TEST_F(Registry, EveryValueTypeRoundTripsThroughTheHiveFile) {
  RegKey key = RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Lettermill");
  for (const auto& c : ValueCases())
    key.WriteValue(c.name, c.value);

  // A fresh process has no cached hive: it must parse the file.
  ChildProcess reader([] {
    RegKey k = RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Lettermill");
    int bad = 0;
    // Comparing whole values covers the type as well as the data, so a string that came back as an
    // expandable string would count as bad.
    for (const auto& c : ValueCases())
      if (!(k.ReadValue(c.name) == c.value))
        ++bad;
    // The count matters too: it catches an extra value, or two that were merged, which lookups by
    // name could miss.
    return bad == 0 && k.ValueNames().size() == ValueCases().size() ? 0 : 1;
  });
  EXPECT_EQ(reader.Wait(), 0);

  // The file is text that a person can read and that parses back whole.
  std::string text = FileText(MachineHive());
  EXPECT_NE(text.find("[Software\\Quorvane\\Lettermill]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Plain\"=sz:\"/var/lib/quorvane\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"DwordMax\"=dword:ffffffff\n"), std::string::npos) << text;
  // Each string ends with its own NUL and the list with one more, so the last entry is followed by
  // two.
  EXPECT_NE(text.find("\"Multi\"=multi_sz:\"T\\0a b.pfm\\0Ünï.pfb\\0\\0\"\n"), std::string::npos) << text;
  auto parsed = reg::ParseHive(text);
  ASSERT_EQ(parsed.error, "");
  // Serializing the parsed tree with the same generation must give identical text, so order,
  // letter case and escapes all survive a load and save.
  EXPECT_EQ(reg::SerializeHive(*parsed.root, parsed.generation), text);
}

TEST_F(Registry, TypedReadsAndTheirMismatches) {
  RegKey key = RegKey::Create(HKEY_CURRENT_USER, "Software\\Quorvane\\Glyphwarden");
  key.WriteDword("SafeMode", 1);
  // The 9 bytes are a, NUL, b, NUL, NUL, c and three more NULs, the last being the literal's own
  // terminator. The typed read gives a and b and never reaches c.
  key.WriteValue("List", RegValue{REG_MULTI_SZ, std::string("a\0b\0\0c\0\0", 9)});
  // All 7 bytes are stored, but a string read ends at the NUL and gives "abc".
  key.WriteValue("Cut", RegValue{REG_SZ, std::string("abc\0def", 7)});
  // 2^40 does not fit in 32 bits; cut to a DWORD it would read as 0, so the DWORD read below must
  // throw instead.
  key.WriteQword("Big", 1ull << 40);

  EXPECT_EQ(key.ReadDword("safemode"), 1u);
  EXPECT_EQ(key.ReadQword("Big"), 1ull << 40);
  EXPECT_EQ(key.ReadMultiString("List"), (std::vector<std::string>{"a", "b"}));  // stops at the first empty string
  EXPECT_EQ(key.ReadString("Cut"), "abc");
  EXPECT_EQ(RegValue::MultiString({}).AsMultiString(), std::vector<std::string>{});

  // Caught by hand because the status and the message are both checked: the text must name the
  // value and the type actually found.
  try {
    key.ReadString("SafeMode");
    FAIL() << "a DWORD read as a string";
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.Status(), ERROR_DATATYPE_MISMATCH);
    EXPECT_NE(std::string(e.what()).find("SafeMode"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("REG_DWORD"), std::string::npos) << e.what();
  }
  EXPECT_THROW(key.ReadDword("Big"), RegistryError);
  EXPECT_THROW(key.ReadBinary("List"), RegistryError);
  // A missing value is an empty optional here, while the typed read below throws with
  // ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(key.TryReadValue("Missing").has_value());
  try {
    key.ReadDword("Missing");
    FAIL();
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.Status(), ERROR_FILE_NOT_FOUND);
  }
  // DWORD and QWORD data must have their sizes.
  EXPECT_EQ(RegSetValueEx(key, "Short", REG_DWORD, "ab", 2), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheCaseTheyWereCreatedWith) {
  RegDisposition disposition{};
  RegKey key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Lettermill", KEY_ALL_ACCESS, key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // The different case and the outer backslashes must lead to the key made above, not to a second
  // one.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\quorvane\\LETTERMILL\\", KEY_ALL_ACCESS, key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  // Case folding has to reach beyond ASCII: Ä matches ä and Ω matches ω.
  RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Ärger\\Ωmega");
  RegKey umlaut;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\äRGER\\ωMEGA", KEY_READ, umlaut), ERROR_SUCCESS);

  key.WriteString("DataPath", "/one");
  key.WriteString("DATAPATH", "/two");  // the same value
  // The second write replaced the data but kept the name as first written.
  EXPECT_EQ(key.ValueNames(), std::vector<std::string>{"DataPath"});
  EXPECT_EQ(key.ReadString("datapath"), "/two");
  EXPECT_EQ(RegKey::Open(HKEY_LOCAL_MACHINE, "software").SubKeyNames(), (std::vector<std::string>{"Quorvane", "Ärger"}));

  RegKey other;
  // One letter short of an existing key: a prefix is no match.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Lettermil", KEY_READ, other), ERROR_FILE_NOT_FOUND);
  // Key names stand on a line of their own in the hive text, which a newline inside a name would
  // break.
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Bad\nName", KEY_ALL_ACCESS, other), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, DeleteKeyRefusesSubkeysAndDeleteTreeRemovesThem) {
  RegKey fonts = RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Fonts");
  // Creating a path also creates the missing keys along it, here Sub above Deeper.
  RegKey::Create(fonts, "Sub\\Deeper").WriteString("x", "y");
  fonts.WriteString("Arial (TrueType)", "arial.ttf");

  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Fonts"), ERROR_KEY_HAS_CHILDREN);
  // The refused delete must have removed nothing, not even the deepest key.
  EXPECT_TRUE(RegKey(HKEY_LOCAL_MACHINE).KeyExists("Software\\Fonts\\Sub\\Deeper"));
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(fonts, "Sub\\Deeper"), ERROR_SUCCESS);
  EXPECT_FALSE(fonts.KeyExists("Sub\\Deeper"));

  RegKey::Create(fonts, "Sub\\Again");
  EXPECT_EQ(RegDeleteTree(fonts, ""), ERROR_SUCCESS);  // empties the key itself
  RegKeyInfo info;
  ASSERT_EQ(RegQueryInfoKey(fonts, info), ERROR_SUCCESS);
  // Both counts are unsigned, so a zero sum means both are zero.
  EXPECT_EQ(info.subKeys + info.values, 0u);

  // Gives the tree something to remove again; the next delete goes through the root and in another
  // case.
  RegKey::Create(fonts, "Sub\\Again");
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\FONTS"), ERROR_SUCCESS);
  EXPECT_FALSE(RegKey(HKEY_LOCAL_MACHINE).KeyExists("Software\\Fonts"));
  // The open key now names nothing.
  RegValue v;
  // A handle opened before the delete reports ERROR_KEY_DELETED, which tells it apart from a path
  // that never existed. Writing or creating through it must not bring the key back.
  EXPECT_EQ(RegQueryValueEx(fonts, "Arial (TrueType)", v), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueEx(fonts, "x", RegValue::String("y")), ERROR_KEY_DELETED);
  RegKey sub;
  EXPECT_EQ(RegCreateKeyEx(fonts, "Sub", KEY_ALL_ACCESS, sub), ERROR_KEY_DELETED);
  // An empty path would mean the root itself, which cannot be deleted.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, EnumerationQueryInfoAndBufferedQuery) {
  RegKey key = RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts");
  // Added out of alphabetical order, so the expected lists below can tell creation order from
  // sorted order.
  for (const char* n : {"Zeta (TrueType)", "alpha (TrueType)", "Mid (TrueType)"})
    key.WriteString(n, std::string(n) + ".ttf");
  for (const char* n : {"zz", "Bb", "aa"})
    RegKey::Create(key, n);

  std::vector<std::string> values, keys;
  std::string name;
  RegValue value;
  // Indexes start at 0 and the loop ends on the first status other than success; comparing the
  // full list afterwards catches an early end.
  for (uint32_t i = 0; RegEnumValue(key, i, name, &value) == ERROR_SUCCESS; ++i) {
    values.push_back(name);
    EXPECT_EQ(value.AsString(), name + ".ttf");
  }
  for (uint32_t i = 0; RegEnumKeyEx(key, i, name) == ERROR_SUCCESS; ++i)
    keys.push_back(name);
  // Values keep the order they were created in.
  EXPECT_EQ(values, (std::vector<std::string>{"Zeta (TrueType)", "alpha (TrueType)", "Mid (TrueType)"}));
  // Subkeys are sorted without regard to case; a plain byte order would put "Bb" before "aa".
  EXPECT_EQ(keys, (std::vector<std::string>{"aa", "Bb", "zz"}));
  EXPECT_EQ(RegEnumKeyEx(key, 3, name), ERROR_NO_MORE_ITEMS);

  RegKeyInfo info;
  ASSERT_EQ(RegQueryInfoKey(key, info), ERROR_SUCCESS);
  EXPECT_EQ(info.subKeys, 3u);
  EXPECT_EQ(info.values, 3u);
  // The longest name is "alpha (TrueType)": 5 + 1 + 10 = 16 characters, with no NUL counted.
  EXPECT_EQ(info.maxValueNameLen, 16u);

  // size goes in as the buffer's capacity and comes out as the bytes needed. 4 is too small, so
  // the call returns ERROR_MORE_DATA and sets it to 20: 19 characters and the NUL.
  uint32_t type = 0, size = 4;
  char small[4];
  EXPECT_EQ(RegQueryValueEx(key, "Zeta (TrueType)", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 20u);  // "Zeta (TrueType).ttf" and its NUL
  // Filled with 'x' so that the closing NUL can only have come from the call.
  std::string buf(size, 'x');
  EXPECT_EQ(RegQueryValueEx(key, "Zeta (TrueType)", &type, buf.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<uint32_t>(REG_SZ));
  EXPECT_EQ(buf, std::string("Zeta (TrueType).ttf\0", 20));
}

TEST_F(Registry, AccessRightsAreEnforced) {
  RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Quorvane").WriteString("Path", "/opt");
  // The limit lies in the rights the key was opened with: this same process wrote the value a
  // moment ago.
  RegKey readOnly = RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Quorvane", KEY_READ);
  EXPECT_EQ(RegSetValueEx(readOnly, "Path", RegValue::String("/x")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(readOnly, "Path"), ERROR_ACCESS_DENIED);
  // The notify right alone does not allow reading values.
  RegKey notifyOnly = RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Quorvane", KEY_NOTIFY);
  RegValue v;
  EXPECT_EQ(RegQueryValueEx(notifyOnly, "Path", v), ERROR_ACCESS_DENIED);
  // A key that was never opened gives an invalid handle status, not a denied one.
  RegKey closed;
  EXPECT_EQ(RegQueryValueEx(closed, "Path", v), ERROR_INVALID_HANDLE);

  // A process that may not write the registry folder gets a refusal, and the
  // hive stays as it was.
  const std::string before = FileText(MachineHive());
  // File modes do not stop root. As root the child therefore changes to another user; otherwise
  // write permission is taken from the folder and the lock file.
  const bool root = ::geteuid() == 0;
  if (root) {
    // The other user must be able to pass through this folder to reach the hive at all.
    fs::permissions(qv::testing::MachineRoot(), fs::perms(0755));
  } else {
    fs::permissions(RegistryDir(), fs::perms(0555));
    fs::permissions(MachineHive().string() + ".lock", fs::perms(0444));
  }
  ChildProcess outsider([root] {
    // The group goes first, because after giving up root's user id the process may no longer
    // change it. Setting the real, effective and saved ids together leaves no way back. 10 marks a
    // failed setup, not a registry fault.
    if (root && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
      return 10;
    RegKey k;
    // Lack of write permission must not get in the way of reading.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Quorvane", KEY_READ, k) != ERROR_SUCCESS)
      return 11;
    if (k.ReadString("Path") != "/opt")
      return 12;
    RegKey w;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Quorvane", KEY_WRITE, w) != ERROR_ACCESS_DENIED)
      return 13;
    // A predefined root is used without being opened first, so the refusal has to come from the
    // write itself.
    if (RegSetValueEx(HKEY_LOCAL_MACHINE, "Sneaky", RegValue::String("x")) != ERROR_ACCESS_DENIED)
      return 14;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\New", KEY_ALL_ACCESS, w) != ERROR_ACCESS_DENIED)
      return 15;
    return 0;
  });
  EXPECT_EQ(outsider.Wait(), 0);
  // Modes are put back so that the next test's SetUp can empty the folder.
  if (!root) {
    fs::permissions(RegistryDir(), fs::perms(0755));
    fs::permissions(MachineHive().string() + ".lock", fs::perms(0644));
  }
  EXPECT_EQ(FileText(MachineHive()), before);
}

TEST_F(Registry, DamagedHiveIsReportedAndNeverReplaced) {
  RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Quorvane").WriteString("Path", "/opt");
  const std::string good = FileText(MachineHive());
  // Everything before the closing "end" line. Several cases add one bad line to it and close it
  // properly, so that line is the only fault.
  const std::string cut = good.substr(0, good.find("end\n"));
  // Dropping 8 bytes takes the 4 of the end line and 4 of what stands before it. The short dword
  // has 2 digits where the hive writes 8. "Path" is already in the intact part, so adding it again
  // makes a duplicate. The empty file must count as damage too, not as a registry without keys.
  const std::vector<std::pair<const char*, std::string>> damages = {
      {"cut short", cut},
      {"cut mid-line", good.substr(0, good.size() - 8)},
      {"garbage line", cut + "garbage\nend\n"},
      {"bad escape", cut + "\"x\"=sz:\"\\q\"\nend\n"},
      {"bad dword", cut + "\"x\"=dword:12\nend\n"},
      {"value twice", cut + "\"Path\"=sz:\"again\"\nend\n"},
      {"newer version", "QVREG 2 1\nend\n"},
      {"not a hive", "hello\n"},
      {"empty", ""},
  };
  for (const auto& [what, text] : damages) {
    SCOPED_TRACE(what);
    WriteFile(MachineHive(), text);
    RegKey key;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Quorvane", KEY_READ, key), ERROR_REGISTRY_CORRUPT);
    EXPECT_NE(RegLastErrorDetail().find("damaged"), std::string::npos) << RegLastErrorDetail();
    // Writers must refuse as well; saving over a hive they could not parse would destroy what
    // might still be mended.
    EXPECT_EQ(RegSetValueEx(HKEY_LOCAL_MACHINE, "x", RegValue::Dword(1)), ERROR_REGISTRY_CORRUPT);
    RegKey created;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Fresh", KEY_ALL_ACCESS, created), ERROR_REGISTRY_CORRUPT);
    EXPECT_THROW(RegKey::Open(HKEY_LOCAL_MACHINE, "Software"), RegistryError);
    // Checked after the open, the set and the create, so none of them may have touched the file.
    EXPECT_EQ(FileText(MachineHive()), text);
  }
  // Mended by hand, it works again.
  WriteFile(MachineHive(), good);
  EXPECT_EQ(RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Quorvane").ReadString("Path"), "/opt");
}

TEST_F(Registry, UserHivesAsCurrentUserAndUsers) {
  // A user's hive file is named after the numeric user id.
  const std::string uid = std::to_string(::geteuid());
  RegKey::Create(HKEY_CURRENT_USER, "Software\\Quorvane\\Glyphwarden").WriteDword("SafeMode", 1);
  EXPECT_TRUE(fs::is_regular_file(RegistryDir() / "users" / uid));
  // In a folder shared by all users, the sticky bit keeps one user from removing or renaming
  // another's hive.
  EXPECT_EQ(fs::status(RegistryDir() / "users").permissions() & fs::perms::sticky_bit, fs::perms::sticky_bit);
  // Work under the current user alone must not create the machine hive.
  EXPECT_FALSE(fs::exists(MachineHive()));

  EXPECT_EQ(RegKey(HKEY_USERS).SubKeyNames(), std::vector<std::string>{uid});
  RegKey viaUsers = RegKey::Open(HKEY_USERS, uid + "\\SOFTWARE\\Quorvane\\Glyphwarden");
  EXPECT_EQ(viaUsers.ReadDword("SafeMode"), 1u);
  // Opening just the id gives the root of that user's hive, and relative paths start from there.
  RegKey userRoot = RegKey::Open(HKEY_USERS, uid);
  EXPECT_EQ(RegKey::Open(userRoot, "Software\\Quorvane").SubKeyNames(), std::vector<std::string>{"Glyphwarden"});

  RegKey missing;
  // Opening does not create a hive for an id that has none.
  EXPECT_EQ(RegOpenKeyEx(HKEY_USERS, "4242\\Software", KEY_READ, missing), ERROR_FILE_NOT_FOUND);
  // A hive name that is not a plain user id is refused, even for creation.
  EXPECT_EQ(RegCreateKeyEx(HKEY_USERS, "S-1-5-21\\Software", KEY_ALL_ACCESS, missing), ERROR_ACCESS_DENIED);
  // A hive made for another user on its behalf.
  ASSERT_EQ(RegCreateKeyEx(HKEY_USERS, "4242\\Software\\Fonts", KEY_ALL_ACCESS, missing), ERROR_SUCCESS);
  // This user's hive and 4242; the refused name above left nothing behind.
  EXPECT_EQ(RegKey(HKEY_USERS).SubKeyNames().size(), 2u);
  // Only root can hand a file to another user, so the owner is checked only then.
  if (::geteuid() == 0) {
    struct stat st{};
    ASSERT_EQ(::stat((RegistryDir() / "users" / "4242").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
  }
  // A whole user hive cannot be deleted as if it were a key.
  EXPECT_EQ(RegDeleteKey(HKEY_USERS, uid), ERROR_ACCESS_DENIED);
}

// Readers take no lock, and only the machine hive's writers can open its
// lock: another user who locks every registry file it can open holds up
// neither readers nor writers.
TEST_F(Registry, AnotherUsersLocksHoldUpNoReaderOrWriter) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Quorvane").WriteString("Path", "/opt");
  fs::permissions(qv::testing::MachineRoot(), fs::perms(0755));
  qv::testing::ReadySignal holding;
  ChildProcess other([&] {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      return 10;
    // A flock lasts as long as its descriptor is open, so these are kept, not closed, while the
    // process sleeps. A read-only descriptor is enough to take the lock, and LOCK_NB skips a file
    // that is already locked.
    std::vector<int> held;
    for (const auto& entry : fs::directory_iterator(RegistryDir())) {
      const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        held.push_back(fd);
    }
    // Opening for reading would already be enough to lock it, so even that must fail. On exit code
    // 11 no signal is sent and the parent's wait fails.
    if (::open((MachineHive().string() + ".lock").c_str(), O_RDONLY | O_CLOEXEC) >= 0)
      return 11;
    holding.Signal();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(holding.WaitFor(std::chrono::seconds(30)));
  // Run as a child with a time limit, so a blocked read or write shows up as a failure instead of
  // hanging the test.
  ChildProcess owner([] {
    RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Quorvane");
    if (key.ReadString("Path") != "/opt")
      return 1;
    RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Quorvane").WriteString("Path", "/srv");
    return RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Quorvane").ReadString("Path") == "/srv" ? 0 : 2;
  });
  EXPECT_EQ(owner.Wait(std::chrono::seconds(30)), 0);
  // The child sleeps in pause until a signal ends it.
  other.Kill(SIGKILL);
}

// Every user may create files in the shared users folder: a hive named after
// one user but belonging to another is planted and is never read as the
// named user's settings.
TEST_F(Registry, AHivePlantedForAnotherUserIsRefused) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to give a hive to another user";
  // Created as root on behalf of 4242, which makes that user the owner of the file.
  RegKey::Create(HKEY_USERS, "4242\\Software\\Quorvane").WriteDword("SafeMode", 1);
  const fs::path hive = RegistryDir() / "users" / "4242";
  RegKey key;
  // This first open succeeds, so the later refusal can only come from the change of owner.
  EXPECT_EQ(RegOpenKeyEx(HKEY_USERS, "4242\\Software\\Quorvane", KEY_READ, key), ERROR_SUCCESS);
  ASSERT_EQ(::chown(hive.c_str(), 65534, 65534), 0);
  RegKey planted;
  // The name and the content are unchanged; the owner no longer matches the id in the name, and
  // that alone must lead to the refusal, for reading here and for creating below.
  EXPECT_EQ(RegOpenKeyEx(HKEY_USERS, "4242\\Software\\Quorvane", KEY_READ, planted), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyEx(HKEY_USERS, "4242\\Software\\Other", KEY_ALL_ACCESS, planted), ERROR_ACCESS_DENIED);
}

} // namespace registry_test
} // namespace
