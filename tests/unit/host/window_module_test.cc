// The loading of the desktop window's module where it cannot be had; the
// module itself is loaded by the window's own tests.
#include "host/window_module.h"

#include <string>

#include "gtest/gtest.h"
#include "tests/fixtures/temp_dir.h"

namespace vexlo {
namespace {

using ::vexlo::testing::TempDir;
using ::vexlo::testing::WriteFile;

// The reason is what the program prints after "Running without a window: ".
TEST(RunDesktopWindowModuleTest, NotRunWithTheReasonWhereTheModuleCannotBeHad) {
  struct Case {
    const char* name;
    const char* module;  // The file's content, or nullptr for none.
  };
  for (const Case& c : {Case{"missing", nullptr}, Case{"not a library", "not a library"}}) {
    TempDir dir;
    if (c.module != nullptr) {
      ASSERT_TRUE(WriteFile(dir.File(kDesktopWindowModule), c.module));
    }
    DesktopWindowArgs args;
    EXPECT_EQ(RunDesktopWindowModule(dir.path(), &args), kDesktopWindowNotRun) << c.name;
#ifdef VEXLO_DISABLE_GUI
    EXPECT_EQ(args.why_not_run, kDesktopWindowNotBuilt) << c.name;
#else
    EXPECT_NE(args.why_not_run.find(dir.File(kDesktopWindowModule)), std::string::npos)
        << c.name << ": " << args.why_not_run;
#endif
  }
}

}  // namespace
}  // namespace vexlo
