// The real picture-tool, headless under a test script.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/e2e_run.h"

TEST(ShellEndToEnd, QuitAtFrame120ExitsZeroOnTheVirtualClock) {
  E2eResult r = e2e_run(E2eScript().quit_at(120));
  // Checked apart from the exit code, so a hang is told from a failed run.
  EXPECT_FALSE(r.timed_out) << "the tool did not reach frame 120";
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ShellEndToEnd, WindowThatCannotBeCreatedEndsStartUpWithCodeOne) {
  E2eOptions o;
  // SDL cannot start video with a driver name it does not know, so start-up fails before any
  // window exists.
  o.extra_env = {"SDL_VIDEODRIVER=no-such-driver"};
  E2eResult r = e2e_run(E2eScript().quit_at(1), o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("main window cannot be created"), std::string::npos) << r.err;
}

TEST(ShellEndToEnd, BackBufferIsDumpedAtTheNamedFrame) {
  std::string dir = e2e_temp_dir();
  E2eResult r = e2e_run(E2eScript().dump_at(3, dir + "/frame3.png").quit_at(4));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  FILE* f = std::fopen((dir + "/frame3.png").c_str(), "rb");
  // Fatal, because fread and fclose below need an open file.
  ASSERT_NE(f, nullptr);
  unsigned char sig[8] = {};
  EXPECT_EQ(std::fread(sig, 1, 8, f), 8u);
  std::fclose(f);
  // A PNG signature starts with 0x89; the letters follow in bytes 1 to 3.
  EXPECT_EQ(sig[1], 'P');
  EXPECT_EQ(sig[2], 'N');
  EXPECT_EQ(sig[3], 'G');
}
