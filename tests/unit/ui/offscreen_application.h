// The application object of the window's widget tests: Qt's offscreen
// platform, no display needed. It lives from before the first test to the
// end of the last, so that Qt is gone before the program's exit handlers run.
#ifndef VEXLO_TESTS_UNIT_UI_OFFSCREEN_APPLICATION_H_
#define VEXLO_TESTS_UNIT_UI_OFFSCREEN_APPLICATION_H_

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "gtest/gtest.h"

namespace vexlo::testing {

class OffscreenEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Chosen before the application object exists, which reads it.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    application_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { application_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "vexlo-ui-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

// gtest owns the environment.
inline ::testing::Environment* const kOffscreenEnvironment =
    ::testing::AddGlobalTestEnvironment(new OffscreenEnvironment);

// The application object exists while tests run.
inline QApplication* OffscreenApplication() {
  return static_cast<QApplication*>(QApplication::instance());
}

}  // namespace vexlo::testing

#endif  // VEXLO_TESTS_UNIT_UI_OFFSCREEN_APPLICATION_H_
