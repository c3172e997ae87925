// One QApplication for the test process on the offscreen platform with two
// screens side by side: "left" at 96 pixels per inch, "right" at 144. Their
// sizes make the automatic placement's halves visible (1010 × 810 gives
// 50.5 and 40.5).
#include "screens_environment.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace qv::testing {

namespace {
namespace screens_environment {

class ScreensEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    fDir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(fDir->isValid());
    const QString path = fDir->filePath("screens.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"screens": [
      {"name": "left", "x": 0, "y": 0, "width": 1010, "height": 810,
       "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
      {"name": "right", "x": 1010, "y": 0, "width": 1230, "height": 850,
       "logicalDpi": 144, "logicalBaseDpi": 144, "dpr": 1}]})");
    file.close();
    fPlatform = "offscreen:configfile=" + path.toLocal8Bit();
    qputenv("QT_QPA_PLATFORM", fPlatform);
    static int argc = 1;
    static char* argv[] = {program_invocation_short_name, nullptr};
    fApplication = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    fApplication.reset();
    fDir.reset();
  }

private:
  std::unique_ptr<QTemporaryDir> fDir;
  QByteArray fPlatform;
  std::unique_ptr<QApplication> fApplication;
};

[[maybe_unused]] ::testing::Environment* const gScreensEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScreensEnvironment);

} // namespace screens_environment
} // namespace

} // namespace qv::testing
