// One QApplication for the test process, on the offscreen platform, so the
// tests need no display.
#include <QApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace {

class QtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    // Named after the test program, as Qt would name a program of its own.
    static char* argv[] = {program_invocation_short_name, nullptr};
    fApplication = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { fApplication.reset(); }

private:
  std::unique_ptr<QApplication> fApplication;
};

[[maybe_unused]] ::testing::Environment* const gQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
