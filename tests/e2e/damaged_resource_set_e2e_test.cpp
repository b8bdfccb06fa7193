// The real picture-tool starting on a damaged icon set: the set is refused
// through the fatal exit (code 1, with the crop chunk's failure sub-code on
// standard error) before any of it is used.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/e2e_run.h"

TEST(DamagedResourceSetEndToEnd, CropNamesOverTheirRecordsEndStartUpWithTheCropSubCode) {
  // The fixture (230 bytes: an icon texture and two crops, the first image
  // name lying over the second record's offsets) is scrambled with the
  // default data key.
  if (std::strcmp(DATA_KEY_TEXT, "QX01") != 0) GTEST_SKIP() << "fixture written for the default data key";
  namespace fs = std::filesystem;
  std::string dir = e2e_temp_dir();
  fs::create_directories(dir + "/bin");
  fs::copy_file(std::string(DATA_DIR) + "/QX01.CF", dir + "/QX01.CF");
  const std::string fixture =
      std::string(TEST_SOURCE_DIR) + "/../fuzz/corpus/loader_fuzz/crop_names_over_records";
  ASSERT_EQ(fs::file_size(fixture), 230u);
  fs::copy_file(fixture, dir + "/bin/icon.bin");
  E2eOptions o;
  o.work_dir = dir;
  E2eResult r = e2e_run(E2eScript().quit_at(60), o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("1 0 15: resource set \"icon\": an image list chunk cannot be read\n"),
            std::string::npos)
      << r.err;
}

// Started from a folder without the program's data, the fatal exit says
// which file was not found and where it was looked for, beside its codes.
TEST(DamagedResourceSetEndToEnd, StartedOutsideTheDataFolderItSaysWhatWasNotFoundAndWhere) {
  const std::string dir = e2e_temp_dir();
  E2eOptions o;
  o.work_dir = dir;
  E2eResult r = e2e_run(E2eScript().quit_at(60), o);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(
      r.err.find("1 0 1: resource set \"icon\": its file was not found; looked for " + dir + "/bin/icon.bin"),
      std::string::npos)
      << r.err;
}
