// One QCoreApplication for the test process: the GUI thread's event loop
// that replies, events and delay timers are handed to.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {
namespace qt_environment {

class QtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "qv_desktopclient_tests";
    static char* argv[] = {name, nullptr};
    fApplication = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { fApplication.reset(); }

private:
  std::unique_ptr<QCoreApplication> fApplication;
};

[[maybe_unused]] ::testing::Environment* const gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace qt_environment
} // namespace
