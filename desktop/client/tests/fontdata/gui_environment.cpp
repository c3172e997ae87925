// One QGuiApplication on the offscreen platform for the test process: the
// GUI thread's event loop, the screen the font constructors measure and the
// process's private font database.
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {
namespace gui_environment {

class GuiEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "qv_desktopfontdata_tests";
    static char* argv[] = {name, nullptr};
    fApplication = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override { fApplication.reset(); }

private:
  std::unique_ptr<QGuiApplication> fApplication;
};

[[maybe_unused]] ::testing::Environment* const gGuiEnvironment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace gui_environment
} // namespace
