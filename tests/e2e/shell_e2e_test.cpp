// The real picture-tool, headless under a test script.
#include <gtest/gtest.h>

#include "support/e2e_run.h"

TEST(ShellEndToEnd, WindowThatCannotBeCreatedEndsStartUpWithCodeOne) {
  E2eOptions o;
  o.extra_env = {"SDL_VIDEODRIVER=no-such-driver"};
  E2eResult r = e2e_run("at 1 quit\n", o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("main window cannot be created"), std::string::npos) << r.err;
}
