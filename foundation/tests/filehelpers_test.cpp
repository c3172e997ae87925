/*
 * Checks the helpers for paths, file names, file information, moves and drive types, largely
 * through tables of inputs and expected results. Tests that need real files work in a scratch
 * folder, while the string functions and the mount table parser run on literal text. The drive
 * test also reads the mount table of the running machine and therefore allows for what differs
 * between machines.
 */
#include "foundation/utils/filehelpers.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <algorithm>
#include <iterator>
#include <sstream>
#include <vector>

namespace {
namespace filehelpers_test {

using namespace qv;
namespace fs = std::filesystem;

void Touch(const fs::path& p, const std::string& content = "x") { std::ofstream(p) << content; }

// Sets access and modification time alike, in seconds since 1970; a negative value lies before
// that. A failed ASSERT_EQ leaves only this helper, not the calling test.
void SetModified(const fs::path& p, int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(FileHelpers, PathInfoSplitsNames) {
  // Blanks and tabs at the end are dropped, and the folder keeps its final slash. Only the last
  // dot of the file name starts the extension, so b.tar.gz gives "b.tar" and ".gz", while the dot
  // in the folder a.d does not count. A name whose only dot comes first, like .hidden, is all
  // extension and has an empty Name.
  const struct {
    const char* path;
    const char* name;
    const char* ext;
    const char* folder;
    const char* full;
  } cases[] = {
      {"/fonts/Arial.TTF  \t", "Arial", ".TTF", "/fonts/", "Arial.TTF"},
      {"/fonts/plain", "plain", "", "/fonts/", "plain"},
      {"/a.d/b.tar.gz", "b.tar", ".gz", "/a.d/", "b.tar.gz"},
      {"relative.otf", "relative", ".otf", "", "relative.otf"},
      {"/x/.hidden", "", ".hidden", "/x/", ".hidden"},
      {"/x/dir/", "", "", "/x/dir/", ""},
  };
  for (const auto& c : cases) {
    const TPathInfo info = TPathInfo::FromPath(c.path);
    EXPECT_EQ(info.Name, c.name) << c.path;
    EXPECT_EQ(info.Extension, c.ext) << c.path;
    EXPECT_EQ(info.Path, c.folder) << c.path;
    EXPECT_EQ(info.FullName, c.full) << c.path;
  }
  // The form with two arguments takes folder and file name separately and trims the name as well.
  // Upper case has to reach letters outside ASCII too.
  const TPathInfo pair = TPathInfo::FromPath("/lib/", "t\u00E4st.pfm  ");
  EXPECT_EQ(pair.Path, "/lib/");
  EXPECT_EQ(pair.FullName, "t\u00E4st.pfm");
  EXPECT_EQ(pair.Name, "t\u00E4st");
  EXPECT_EQ(pair.FullNameUpperCase(), "T\u00E4ST.PFM");
}

TEST(FileHelpers, SplitPathComponentsRootFirst) {
  // A rooted path gives "/" as its first part, and a //server/share prefix stays in one piece. A
  // relative path is not split at all; it only loses its final slash. Doubled slashes inside a
  // path add no empty part, but the empty path gives one empty part, so the count is 1 and not 0.
  const struct {
    const char* path;
    std::vector<std::string> parts;
  } cases[] = {
      {"/a/b/x.ttf", {"/", "a", "b", "x.ttf"}},
      {"//s/f/x", {"//s/f", "x"}},
      {"//s/f/", {"//s/f"}},
      {"//s/f", {"//s/f"}},
      {"a/b", {"a/b"}},
      {"a/b/", {"a/b"}},
      {"/a//b/", {"/", "a", "b"}},
      {"/", {"/"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    // Filled beforehand to show that the function replaces the content of the vector instead of
    // appending to it.
    std::vector<std::string> parts{"stale"};
    EXPECT_EQ(SplitPathComponents(c.path, parts), static_cast<int32_t>(c.parts.size())) << c.path;
    EXPECT_EQ(parts, c.parts) << c.path;
  }
}

TEST(FileHelpers, SanitizeFileName) {
  // Forbidden characters are removed without a substitute, and the ends are trimmed after that: "
  // < a > " first becomes "  a  " and then "a". Blanks inside stay, so taking out a slash between
  // two blanks leaves both. When nothing remains the result is "file", so a caller does not get an
  // empty name.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a:b*c?d  ", "abcd"},
      {" \"*/:<>?\\|~ ", "file"},
      {"", "file"},
      {"x~y", "xy"},
      {"Gr\u00F6\u00DFe / Bold", "Gr\u00F6\u00DFe  Bold"},
      {" < a > ", "a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SanitizeFileName(c.in), c.out) << c.in;
}

TEST(FileHelpers, UniqueNamesSkipEveryExistingEntry) {
  const fs::path dir = qv::testing::ScratchDir("unique");
  const std::string name = (dir / "name.ext").string();
  // A free name comes back unchanged; numbering starts at (1) only once the plain name is taken.
  EXPECT_EQ(UniqueFileName(name), name);
  Touch(dir / "name.ext");
  Touch(dir / "name(1).ext");
  EXPECT_EQ(UniqueFileName(name), (dir / "name(2).ext").string());
  // A dangling link is an existing entry too.
  fs::create_symlink(dir / "nowhere", dir / "name(2).ext");
  // A check that follows links would take name(2).ext for free, because the link's target does not
  // exist.
  EXPECT_EQ(UniqueFileName(name), (dir / "name(3).ext").string());

  std::string one, two;
  UniqueFileNamePair(dir.string(), "font.pfm", "font.pfb", one, two);
  EXPECT_EQ(one, (dir / "font.pfm").string());
  EXPECT_EQ(two, (dir / "font.pfb").string());
  Touch(dir / "font.pfb");
  Touch(dir / "font(1).pfm");
  // Both names share one number, and a number is free only if neither file has it: font.pfb blocks
  // the plain pair and font(1).pfm blocks 1, so both get 2. The folder may come with or without
  // its final slash.
  UniqueFileNamePair(dir.string() + "/", "font.pfm", "font.pfb", one, two);
  EXPECT_EQ(one, (dir / "font(2).pfm").string());
  EXPECT_EQ(two, (dir / "font(2).pfb").string());
}

TEST(FileHelpers, ReadFileInformation) {
  const fs::path dir = qv::testing::ScratchDir("info");
  const fs::path file = dir / "f.ttf";
  Touch(file, std::string(1234, 'z'));
  SetModified(file, 1000000000);
  TFileInformation info;
  ASSERT_TRUE(ReadFileInformation(file.string(), info));
  EXPECT_EQ(info.Size, 1234);
  EXPECT_EQ(info.Modified, 1000000000);
  // Checked only for being set, because utimensat cannot choose the creation time.
  EXPECT_GT(info.Created, 0);
  // A time before 1970 reads as 0.
  SetModified(file, -86400);
  ASSERT_TRUE(ReadFileInformation(file.string(), info));
  EXPECT_EQ(info.Modified, 0);
  EXPECT_TRUE(ReadFileInformation(dir.string(), info));
  TFileInformation untouched;
  // A recognisable value that has to survive the failed call below.
  untouched.Size = 77;
  EXPECT_FALSE(ReadFileInformation((dir / "missing").string(), untouched));
  EXPECT_EQ(untouched.Size, 77);
}

TEST(FileHelpers, ShellFileOperationMoves) {
  const fs::path dir = qv::testing::ScratchDir("move");
  Touch(dir / "a.ttf", "A");
  Touch(dir / "b.ttf", "B");
  const fs::path target = dir / "target";
  // The target folder does not exist yet. With the first flag set the target is taken as a folder
  // and made on demand, and each source keeps its name inside it.
  ASSERT_TRUE(ShellFileOperation(nullptr, {(dir / "a.ttf").string(), (dir / "b.ttf").string()}, target.string(),
                                 true, false, false, false));
  EXPECT_TRUE(fs::exists(target / "a.ttf"));
  EXPECT_TRUE(fs::exists(target / "b.ttf"));
  EXPECT_FALSE(fs::exists(dir / "a.ttf"));

  // Onto a new name, then onto an existing one.
  ASSERT_TRUE(ShellFileOperation(nullptr, {(target / "a.ttf").string()}, (dir / "c.ttf").string(), false, false,
                                 false, false));
  EXPECT_TRUE(fs::exists(dir / "c.ttf"));
  // With the second flag set an existing target makes the call fail and the source stays in place.
  // The next call, with the flag off, replaces c.ttf, whose content changes from A to B.
  EXPECT_FALSE(ShellFileOperation(nullptr, {(target / "b.ttf").string()}, (dir / "c.ttf").string(), false, true,
                                  false, false));
  EXPECT_TRUE(fs::exists(target / "b.ttf"));
  ASSERT_TRUE(ShellFileOperation(nullptr, {(target / "b.ttf").string()}, (dir / "c.ttf").string(), false, false,
                                 false, false));
  std::ifstream in(dir / "c.ttf");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "B");
  EXPECT_FALSE(ShellFileOperation(nullptr, {(dir / "gone.ttf").string()}, target.string(), false, false, false,
                                  false));
  // An empty list counts as a failure, not as a successful move of nothing.
  EXPECT_FALSE(ShellFileOperation(nullptr, {}, target.string(), false, false, false, false));
}

TEST(FileHelpers, DriveTypes) {
  EXPECT_EQ(GetDriveTypeEx(""), DRIVE_UNKNOWN);
  EXPECT_EQ(GetDriveTypeLogged(" \t "), DRIVE_UNKNOWN);
  // A path that begins with // is remote by its form alone, so the test needs no such server.
  EXPECT_EQ(GetDriveTypeEx("//server/share/x.ttf"), DRIVE_REMOTE);
  EXPECT_TRUE(IsNetworkPath("//server/share/x.ttf"));
  EXPECT_FALSE(IsRemovableDrive("//server/share/x.ttf"));

  const fs::path dir = qv::testing::ScratchDir("drive");
  // The drive below the scratch folder depends on the machine, so each local kind is accepted. The
  // value found then serves as the reference for the path that does not exist.
  const int local = GetDriveTypeEx(dir.string());
  EXPECT_TRUE(local == DRIVE_FIXED || local == DRIVE_RAMDISK || local == DRIVE_REMOVABLE) << local;
  EXPECT_FALSE(IsNetworkPath(dir.string()));
  // A path that does not exist yet lies on the drive of its nearest folder.
  EXPECT_EQ(GetDriveTypeEx((dir / "not" / "yet").string()), local);
  // A memory file system, wherever the mount table has one (/dev/shm need
  // not be one), is a RAM disk below its mount point.
  std::ifstream mounts("/proc/self/mountinfo");
  const std::string table((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;)
      f.push_back(field);
    // A mountinfo line has a varying number of optional fields, ended by a lone "-", so the file
    // system type is found as the word after the dash and not at a fixed index. Field 4 is the
    // mount point. The length and end checks come first, since dash[1] and f[4] may be read only
    // after them. Mount points with a backslash are passed over because they contain octal
    // escapes, which this loop does not decode.
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || dash == f.end() || dash + 1 == f.end() || (dash[1] != "tmpfs" && dash[1] != "ramfs") ||
        f[4].find('\\') != std::string::npos)
      continue;
    const std::string inside = (fs::path(f[4]) / "quorvane-no-such-file").string();
    detail::TMountEntry innermost;
    // Only where nothing else is mounted over it.
    if (!detail::FindMount(table, inside, innermost) || innermost.MountPoint != f[4])
      continue;
    SCOPED_TRACE(line);
    EXPECT_EQ(GetDriveTypeEx(inside), DRIVE_RAMDISK);
    // One such mount is enough, and a machine without any passes with this check left out.
    break;
  }

  EXPECT_EQ(ExpandUNCFileName(dir.string() + "/./x"), (dir / "x").string());
  EXPECT_EQ(ExpandUNCFileName("//srv/share/x"), "//srv/share/x");

  // For FUSE the kind of drive follows from the part after the dot, as with fuse.sshfs.
  const struct {
    const char* fsType;
    int type;
  } types[] = {{"ext4", DRIVE_FIXED}, {"cifs", DRIVE_REMOTE}, {"nfs4", DRIVE_REMOTE}, {"fuse.sshfs", DRIVE_REMOTE},
               {"fuse.gvfsd-fuse", DRIVE_REMOTE}, {"iso9660", DRIVE_CDROM}, {"tmpfs", DRIVE_RAMDISK}};
  for (const auto& t : types)
    EXPECT_EQ(detail::DriveTypeOfFileSystem(t.fsType), t.type) << t.fsType;
}

TEST(FileHelpers, MountOfAPath) {
  // Text in the layout of /proc/self/mountinfo with the awkward cases: /mnt/font is a prefix of
  // /mnt/fonts, /mnt/fonts is mounted twice, a blank is written as \040, one line has an optional
  // field before the dash, and the last line cannot be parsed and must be skipped.
  const char* info =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "30 22 0:40 / /mnt/fonts rw - cifs //nas/fonts rw\n"
      "31 22 0:41 / /mnt/font rw - nfs srv:/x rw\n"
      "32 22 0:42 / /media/my\\040disk rw shared:1 - vfat /dev/sdb1 rw\n"
      "33 30 0:43 / /mnt/fonts rw - tmpfs tmpfs rw\n"
      "broken line\n";
  // A mount point matches only up to a whole path component: /mnt/fontsx belongs to "/" although
  // its text begins with /mnt/fonts. Among the matches the deepest wins, and between equal ones
  // the later line.
  const struct {
    const char* path;
    const char* mountPoint;
    const char* fsType;
  } cases[] = {
      {"/home/u", "/", "ext4"},
      {"/mnt/fonts/a.ttf", "/mnt/fonts", "tmpfs"},  // the later mount stacks over the share
      {"/mnt/fontsx", "/", "ext4"},
      {"/mnt/font", "/mnt/font", "nfs"},
      {"/media/my disk/f", "/media/my disk", "vfat"},
  };
  for (const auto& c : cases) {
    detail::TMountEntry m;
    ASSERT_TRUE(detail::FindMount(info, c.path, m)) << c.path;
    EXPECT_EQ(m.MountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(m.FsType, c.fsType) << c.path;
  }
  detail::TMountEntry m;
  // Without even a root entry nothing can match, so the result is false.
  EXPECT_FALSE(detail::FindMount("", "/x", m));
}

} // namespace filehelpers_test
} // namespace
