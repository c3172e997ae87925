// The inline resource groups, and the character data working with the
// Unicode Character Database folder hidden: everything comes from the
// resources compiled into the library.
#include "fontengine/base/codepageranges.h"
#include "fontengine/base/unicodeblocks.h"
#include "fontengine/base/unicodeinit.h"
#include "fontengine/base/unicoderesources.h"
#include "fontengine/base/unicodescripts.h"
#include "platform/resources.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
namespace unicoderesources_test {

using namespace qv;
using namespace qv::fontengine;

// The first test reads a small group registered here and then the real Unicode group, checking
// lookup by name, replacement of the stream's content and unpacking. The second runs in a child
// process that mounts an empty file system over this folder, proves that the files are gone, and
// only then loads the character data. The child reports through its exit code: 0 for success, 77
// for a system that does not allow the mount, and another number for each step that failed.
constexpr char kUcd[] = "/usr/share/unicode";

const char kHello[] = "hello";
// The length 5 leaves out the terminating zero of kHello.
const platform::ResourceRecord kRecords[] = {{"QVTESTGROUP", "Greeting.txt", kHello, 5}};
const platform::ResourceRegistration kRegistration{std::span(kRecords)};

// Returns -1 for a folder that cannot be opened and 0 for an empty one. Names starting with a dot
// are not counted, which leaves out "." and "..".
int32_t EntriesIn(const char* aFolder) {
  DIR* dir = opendir(aFolder);
  if (!dir)
    return -1;
  int32_t n = 0;
  while (const dirent* e = readdir(dir))
    n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

// In a mount namespace of its own, an empty file system over the folder.
bool HideFolder(const char* aFolder) {
  // Mounting needs privileges; a user other than root gets them only inside a new user namespace.
  const int flags = CLONE_NEWNS | (geteuid() == 0 ? 0 : CLONE_NEWUSER);
  // The order matters: the mounts are made private first, so that the tmpfs does not spread to the
  // rest of the system.
  return unshare(flags) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", aFolder, "tmpfs", 0, "size=16k") == 0;
}

TEST(UnicodeResources, GroupsFindItemsByNameWithoutRegardToCase) {
  const TqvcResourceGroupInline group("qvtestgroup", TResourceStorage::rsPlain);
  TMemoryStream s;
  s.WriteBuffer("stale bytes that must go", 24);
  group.SaveResourceToStream("GREETING.TXT", s);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 5), "hello");
  EXPECT_TRUE(group.HasResource("greeting.txt"));
  try {
    group.SaveResourceToStream("Missing.txt", s);
    ADD_FAILURE();
  } catch (const EResourceGroupException& e) {
    EXPECT_EQ(e.Message(), "Resource Missing.txt not found.");
  }
  // A failed lookup leaves the stream empty, not with the "hello" of the earlier call.
  EXPECT_EQ(s.Size(), 0);

  std::vector<std::string> names = UnicodeDataResources().ResourceNames();
  // The order ignores case: "ompl.txt" stands before "Scripts.txt".
  EXPECT_EQ(names, (std::vector<std::string>{"ArabicShaping.txt", "Blocks.txt", "ompl.txt", "Scripts.txt",
                                             "UnicodeData.txt"}));
  // Deflated in the library, whole when read.
  UnicodeDataResources().SaveResourceToStream("UnicodeData.txt", s);
  EXPECT_GT(s.Size(), 1'500'000);
  // FindResource gives the stored, packed bytes, so their size stays far below that of the stream.
  EXPECT_LT(platform::FindResource("QVUNICODEDATA", "UnicodeData.txt")->size(), 400'000u);
}

TEST(UnicodeResources, CharacterDataNeedsNoFileAtRunTime) {
  if (EntriesIn(kUcd) <= 0)
    GTEST_SKIP() << kUcd << " is missing, nothing to hide";
  // The namespace change lasts as long as the process, so it must not happen in the test program
  // itself.
  qv::testing::ChildProcess child([] {
    if (!HideFolder(kUcd))
      return 77;
    if (EntriesIn(kUcd) != 0)
      return 10;
    try {
      // Opening the file has to fail; if it loads, the folder was not hidden and the checks below
      // would prove nothing.
      TUnicodeNames fromFile;
      fromFile.LoadFromFile(std::string(kUcd) + "/UnicodeData.txt");
      return 11;
    } catch (const EFOpenError&) {
    }
    InitializeUnicode();
    if (UnicodeNames().Count() < 34000 || UnicodeNames().GetUnicode(0x41) != "LATIN CAPITAL LETTER A")
      return 12;
    if (UnicodeBlocks().GetUnicodeBlock(0x41)->Size != 95)
      return 13;
    uint32_t mirror = 0;
    if (!UnicodeOMPL().Exists(0x28, mirror) || mirror != 0x29)
      return 14;
    if (UnicodeArabicShapingEntries().GetArabicShapingEntry(0x628) != OTJTDualJoining)
      return 15;
    TMemoryStream table;
    CodePageResources().SaveResourceToStream("MSWC949.dat", table);
    TCodePageList list;
    list.LoadFromStream(table);
    if (list.Count() < 8000)
      return 16;
    return 0;
  });
  const int code = child.Wait();
  if (code == 77)
    GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(code, 0);
}

} // namespace unicoderesources_test
} // namespace
