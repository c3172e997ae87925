// The folder picker's answers, the unique backup names and the workers'
// progress arithmetic.
#include "configutil/datamodule/shared.h"
#include "configutil/lmxcpl/filecopy.h"
#include "configutil/lmxcpl/movexxx.h"
#include "desktop/filesystem/selectfolder.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv {
namespace {
namespace filework_test {

namespace fs = std::filesystem;

// Replaces the picker and the error message for one test.
class PickerScope {
public:
  // fPicker and fShow keep the previous hooks for the destructor. The error hook captures this, so
  // the scope must stay where it was built.
  explicit PickerScope(filesystem::TSelectFolderEx::TPicker aPicker)
      : fPicker(filesystem::TSelectFolderEx::SetPicker(std::move(aPicker))),
        fShow(filesystem::SetShowFolderError([this](const std::string& aText) { Errors.push_back(aText); })) {}
  ~PickerScope() {
    filesystem::TSelectFolderEx::SetPicker(std::move(fPicker));
    filesystem::SetShowFolderError(std::move(fShow));
  }
  // Declared before the saved hooks, so it is ready when the constructor installs the lambda that
  // fills it.
  std::vector<std::string> Errors;

private:
  filesystem::TSelectFolderEx::TPicker fPicker;
  filesystem::TShowFolderError fShow;
};

TEST(SelectFolder, CancelKeepsTheFolderAChosenOneReplacesItAndMustExist) {
  const fs::path existing = testing::ScratchDir("picked");
  struct TCase {
    const char* name;
    bool confirmed;
    std::string chosen;
    bool result;
    std::string folderAfter;
    size_t errors;
  };
  // A refused choice still lands in the caller's folder, so only the result tells whether it can
  // be used.
  const TCase cases[] = {
      {"cancelled", false, "", false, "/start", 0},
      {"an existing folder", true, existing.string(), true, existing.string(), 0},
      {"a missing folder", true, (existing / "gone").string(), false, (existing / "gone").string(), 1},
      {"a file", true, (existing / "file").string(), false, (existing / "file").string(), 1},
  };
  // The table holds only the path; the file itself must exist before the loop reaches its case.
  std::ofstream(existing / "file") << "x";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string start;
    std::string title;
    // Records what SelectFolder passes in and answers from the case. On cancel it hands back an
    // empty choice, which must not reach folder.
    PickerScope scope([&](const std::string& aStart, const std::string& aTitle, std::string& aChosen) {
      start = aStart;
      title = aTitle;
      aChosen = c.chosen;
      return c.confirmed;
    });
    std::string folder = "/start";
    EXPECT_EQ(filesystem::SelectFolder(folder, "Move Vault"), c.result);
    EXPECT_EQ(start, "/start");
    EXPECT_EQ(title, "Move Vault");
    EXPECT_EQ(folder, c.folderAfter);
    // A cancel is silent; a path that is missing or is a file shows one message.
    EXPECT_EQ(scope.Errors.size(), c.errors);
    if (c.errors) {
      EXPECT_EQ(scope.Errors.front(), "The selected folder is not valid. Please try again.");
    }
  }
}

TEST(SelectFolder, TheShellFoldersEndWithADelimiter) {
  for (auto folder : {filesystem::TShellFolder::sfCommonAppData, filesystem::TShellFolder::sfSystem,
                      filesystem::TShellFolder::sfDesktopDirectory, filesystem::TShellFolder::sfPersonal,
                      filesystem::TShellFolder::sfProgramFiles}) {
    const std::string& path = filesystem::ShellFolder(folder);
    // Stops the test here, as back() on an empty string is undefined.
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '/');
    // Fetched once: the same text every time.
    EXPECT_EQ(&path, &filesystem::ShellFolder(folder));
  }
}

TEST(MakeUniqueFolderName, CountsUpWhileAFolderOfTheNameExists) {
  const fs::path base = testing::ScratchDir("base");
  const std::string name = "lmxbackup20250115";
  EXPECT_EQ(datamodule::MakeUniqueFolderName(base.string(), name), (base / name).string());
  // A base that already ends in a slash must not gain a second one.
  EXPECT_EQ(datamodule::MakeUniqueFolderName(base.string() + "/", name), (base / name).string());
  // Each folder made here takes the name just returned, which pushes the next call on: plain, then
  // (1), then (2).
  fs::create_directory(base / name);
  EXPECT_EQ(datamodule::MakeUniqueFolderName(base.string(), name), (base / (name + "(1)")).string());
  fs::create_directory(base / (name + "(1)"));
  EXPECT_EQ(datamodule::MakeUniqueFolderName(base.string(), name), (base / (name + "(2)")).string());
  // Searching back from position 0 makes this a prefix test.
  EXPECT_EQ(datamodule::BackupFolderName().rfind("lmxbackup", 0), 0u);
  // Nine letters of lmxbackup plus eight more characters, as in lmxbackup20250115.
  EXPECT_EQ(datamodule::BackupFolderName().size(), 17u);
}

TEST(WorkerProgress, ThePercentageCountsDoneFilesAndTheFractionOfTheCurrentOneHalvesToEven) {
  struct TCase {
    size_t index, count;
    int64_t done, total;
    int percentage;
  };
  // The 12.5 case tells the rounding apart: halves away from zero would give 13, while 37.5 gives
  // 38 under both rules. The last case adds about 91.67 and 8.33, where rounding absorbs any
  // floating-point remainder.
  const TCase cases[] = {
      {0, 4, 0, 0, 25},     // an empty file counts as done
      {0, 4, 0, 100, 0},    {1, 4, 50, 100, 38},  // 37.5 to even
      {0, 8, 1, 1, 12},     // 12.5 to even
      {3, 8, 1, 2, 44},     // 43.75
      {11, 12, 12, 12, 100},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(lmxcpl::ProgressPercentage(c.index, c.count, c.done, c.total), c.percentage)
        << c.index << "/" << c.count << " " << c.done << "/" << c.total;
}

TEST(FileCopy, ACopyNeverReplacesATargetUnlessAskedAndSameFileComparesInodes) {
  const fs::path dir = testing::ScratchDir("copy");
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // copy reads it.
  std::ofstream(dir / "source") << "new";
  std::ofstream(dir / "target") << "old";
  EXPECT_THROW(lmxcpl::CopyFileVerified((dir / "source").string(), (dir / "target").string(), false),
               std::system_error);
  // The failed call must also leave the old file in place, not remove it as a partial copy.
  std::ifstream old(dir / "target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
  lmxcpl::CopyFileVerified((dir / "source").string(), (dir / "target").string(), true);
  std::ifstream replaced(dir / "target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "new");

  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  EXPECT_TRUE(lmxcpl::SameFile((dir / "link").string(), (dir / "folder").string() + "/"));
  EXPECT_TRUE(lmxcpl::SameFile(dir.string() + "//folder", (dir / "folder").string()));
  EXPECT_FALSE(lmxcpl::SameFile((dir / "folder").string(), dir.string()));
  EXPECT_FALSE(lmxcpl::SameFile((dir / "missing").string(), (dir / "missing").string()));
  EXPECT_FALSE(lmxcpl::SameFile("", ""));
}

} // namespace filework_test
} // namespace
} // namespace qv
