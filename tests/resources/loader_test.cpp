/*
 * Runs the set loader against real files: tests write packed sets into two scratch data roots,
 * queue them by name and step the loader until it is idle. They then look the results up in the
 * texture, image and group registries, so a check covers the whole path from file bytes to
 * registered resource. The loader takes its roots and texture list from the parsed configuration
 * when it is initialised, so a test that changes the configuration must shut it down and
 * initialise it again. The last test calls the list parser directly, with no device or loader
 * behind it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/config.h"
#include "resources/loader.h"
#include "resources/model_pool.h"
#include "resources/texture_pool.h"
#include "support/resources_fixtures.h"
#include "support/resset_builder.h"

namespace {

using resset::Bytes;

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;

// Splits an 8x8 image into four 4x4 blocks of different colours, so one sampled pixel tells which
// way up the image arrived: (1, 1) is red and (1, 6) is blue.
uint32_t quadrants(int x, int y) {
  if (y < 4) return x < 4 ? kRed : 0xFF00FF00u;
  return x < 4 ? kBlue : 0xFFFFFFFFu;
}

class Loader : public DeviceRegistry {
 protected:
  void SetUp() override {
    DeviceRegistry::SetUp();
    // A path that does not exist leaves no settings behind, so ldr_init below starts from its
    // defaults whatever an earlier test parsed.
    cfg_parse("/nonexistent/QX01.CF");
    root0_ = fixture::scratch_dir("root0");
    root1_ = fixture::scratch_dir("root1");
    ldr_init();
    // Must follow ldr_init, which fills both roots itself from the configuration or the defaults
    // and would overwrite these.
    ldr_set_root(root0_.c_str(), 0);
    ldr_set_root(root1_.c_str(), 1);
    ldr_set_language(0);
  }
  void TearDown() override {
    // Reverse order of SetUp: the loader stops while the registry it loads into is still up.
    ldr_shutdown();
    DeviceRegistry::TearDown();
  }

  // Queues the set and steps until the loader is idle; the fatal sub-code
  // the load ended with, or -1 when it finished.
  int load(const char* name, int32_t parameter = 0) {
    // A name already pending is accepted again without a second entry, so a test may queue a set
    // itself and then call this for the same name. Entries queued earlier are worked off in the
    // same loop.
    EXPECT_EQ(ldr_queue(name, parameter), 1);
    return fatal_sub_code([] {
      for (int guard = 0; ldr_step() != 0 && guard < 10000; ++guard) {
      }
    });
  }

  // The path is plain concatenation, so root has to end in a separator, as the scratch directories
  // do.
  void put_set(const std::string& root, const char* name, const Bytes& bytes) {
    fixture::write_file(root + name + ".bin", bytes);
  }

  std::string root0_, root1_;
};

// Tests that must tell which of several files was read give each set its own texture name or size
// and look for that afterwards.
Bytes one_texture_set(const char* texture_name, uint32_t colour, int w = 4, int h = 4) {
  resset::Writer w_(fixture::data_key());
  w_.tex(texture_name, fixture::png_solid(w, h, colour));
  return w_.bytes();
}

}  // namespace

TEST_F(Loader, PackedSetLoadsTexturesAndCrops) {
  resset::Writer w(fixture::data_key());
  w.tex("icons.png", fixture::png_image(8, 8, quadrants));
  w.tex("extra_clp.png", fixture::png_solid(2, 2, kBlue));
  // The numbers are u, v, du and dv as fractions of the texture. "icons.png" and "dir/icons" both
  // have to reach the texture "icons", and "imenuon.x" is found as "imenuon": directory and
  // extension play no part in the lookup.
  ASSERT_TRUE(w.crop({{"ihelp", "icons.png", 0.0f, 0.5f, 0.25f, 0.125f},
                      {"imenuon.x", "dir/icons", 0.5f, 0.0f, 0.5f, 0.5f},
                      {"orphan", "missing", 0, 0, 1, 1}}));
  put_set(root0_, "pack", w.bytes());

  ASSERT_EQ(load("pack"), -1);
  ResourceId icons = res_find_texture("pack", "icons");
  ASSERT_NE(icons, 0);
  // The image came through unscrambled: its pixels are the ones packed.
  EXPECT_EQ(tex_read_pixel(icons, 1, 1), kRed);
  EXPECT_EQ(tex_read_pixel(icons, 1, 6), kBlue);
  ResourceId extra = res_find_texture("pack", "extra_clp");
  ASSERT_NE(extra, 0);
  EXPECT_EQ((res_texture_object(extra)->flags >> TEX_FLAG_ADDRESS_U_SHIFT) & 7, 1);

  const AtlasImage* help = res_image_record(res_find_image("pack", "ihelp"));
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->texture, icons);
  EXPECT_FLOAT_EQ(help->u, 0.0f);
  EXPECT_FLOAT_EQ(help->v, 0.5f);
  EXPECT_FLOAT_EQ(help->du, 0.25f);
  EXPECT_FLOAT_EQ(help->dv, 0.125f);
  const AtlasImage* on = res_image_record(res_find_image("pack", "imenuon"));
  ASSERT_NE(on, nullptr);
  EXPECT_EQ(on->texture, icons);
  EXPECT_FLOAT_EQ(on->du, 0.5f);
  // A crop whose texture is missing is still made, with no texture.
  ASSERT_NE(res_find_image("pack", "orphan"), 0);
  EXPECT_EQ(res_image_record(res_find_image("pack", "orphan"))->texture, 0);
}

TEST_F(Loader, PackerCropListInPixels) {
  std::string dir = fixture::scratch_dir("pack");
  fixture::write_file(dir + "icons.png", fixture::png_image(8, 8, quadrants));
  // Crops here are x, y, width and height in pixels, which the packer divides by the size of the
  // 8x8 image: "iload 0 4 4 2" becomes v = 4/8 = 0.5, du = 4/8 = 0.5 and dv = 2/8 = 0.25.
  fixture::write_text(dir + "icons.txt",
                      "# the menu icons\n"
                      "texture icons.png\n"
                      "crop iload  0 4 4 2   # lower left\n"
                      "crop isave  4 0 4 4\n");
  Bytes set;
  std::string error;
  ASSERT_TRUE(resset::pack_crop_list(dir + "icons.txt", fixture::data_key(), &set, &error)) << error;
  put_set(root0_, "icon", set);
  ASSERT_EQ(load("icon"), -1);
  ResourceId icons = res_find_texture("icon", "icons");
  ASSERT_NE(icons, 0);
  const AtlasImage* a = res_image_record(res_find_image("icon", "iload"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->texture, icons);
  EXPECT_FLOAT_EQ(a->v, 0.5f);
  EXPECT_FLOAT_EQ(a->du, 0.5f);
  EXPECT_FLOAT_EQ(a->dv, 0.25f);

  // In order: a crop before any texture line, a texture file that does not exist, one that exists
  // but is no image, a crop with three numbers instead of four, and an unknown keyword.
  const char* bad_lists[] = {"crop x 0 0 1 1\n", "texture missing.png\n", "texture icons.txt\n",
                             "texture icons.png\ncrop x 0 0 1\n", "frob\n"};
  for (const char* text : bad_lists) {
    // Written beside icons.png so that the fourth list finds its texture and can fail only on its
    // crop line.
    fixture::write_text(dir + "bad.txt", text);
    EXPECT_FALSE(resset::pack_crop_list(dir + "bad.txt", fixture::data_key(), &set, &error)) << text;
  }
}

TEST_F(Loader, RootOrderFollowsTheLanguageFlag) {
  put_set(root0_, "both", one_texture_set("zero.png", kRed));
  put_set(root1_, "both", one_texture_set("one.png", kBlue));
  // Present in root 1 alone, so the pass with language 0 shows that the second root is still tried
  // when the first lacks the file.
  put_set(root1_, "only1", one_texture_set("single.png", kBlue));
  PoolMark mark;
  res_mark(&mark);
  for (int language : {0, 1}) {
    ldr_set_language(language);
    ASSERT_EQ(load("both"), -1);
    ASSERT_EQ(load("only1"), -1);
    EXPECT_EQ(res_find_texture("both", "zero") != 0, language == 0);
    EXPECT_EQ(res_find_texture("both", "one") != 0, language == 1);
    EXPECT_NE(res_find_texture("only1", "single"), 0);
    // Drops what this pass registered. Without it the second pass would find both groups
    // registered and skip the files, leaving "zero" in place of "one".
    res_release(&mark);
  }
}

TEST_F(Loader, RootsAndListComeFromTheBootConfiguration) {
  std::string dir = fixture::scratch_dir("cfg");
  fixture::write_text(dir + "QX01.CF",
                      "# roots\nMDATAP " + root0_ + "\nMDATAPJ " + root1_ + "\nTEXP " + dir + "\n");
  fixture::write_text(dir + "tlst", "# test list\n;c ui\n;t ui_main.png\n;s 256 256\n;t ui_sub.png\n");
  cfg_parse((dir + "QX01.CF").c_str());
  ldr_shutdown();
  ldr_init();
  // Forgets the settings again after the loader has read them; the roots, the texture directory
  // and the list must outlast the configuration they came from.
  cfg_parse("/nonexistent/QX01.CF");
  EXPECT_EQ(ldr_root(0), root0_);
  EXPECT_EQ(ldr_root(1), root1_);
  EXPECT_EQ(ldr_texture_dir(), dir);
  EXPECT_EQ(ldr_tlst_group_count(), 1);
  // No "golng" setting: root 0 first.
  put_set(root0_, "both", one_texture_set("zero.png", kRed));
  put_set(root1_, "both", one_texture_set("one.png", kBlue));
  ASSERT_EQ(load("both"), -1);
  EXPECT_NE(res_find_texture("both", "zero"), 0);
  // Defaults when the keys are absent.
  ldr_shutdown();
  ldr_init();
  EXPECT_STREQ(ldr_root(0), ".\\bin\\");
  EXPECT_STREQ(ldr_texture_dir(), ".\\bin\\");
  // A null path turns the root into the current directory. A path of 256 characters is not taken
  // up either: the root reads the same afterwards.
  ldr_set_root(nullptr, 1);
  EXPECT_STREQ(ldr_root(1), ".\\");
  ldr_set_root(std::string(256, 'r').c_str(), 1);
  EXPECT_STREQ(ldr_root(1), ".\\");
}

// The override is found by the texture's base name: "folder/skin.png" looks for "skin.dds"
// directly in the root. The two images differ in width, 8 against 4, so source_width tells which
// one was used.
TEST_F(Loader, DdsFileOverridesAnEmbeddedTexture) {
  put_set(root0_, "ovr", one_texture_set("folder/skin.png", kRed, 4, 4));
  fixture::write_file(root0_ + "skin.dds", fixture::dds_solid(8, 8, kBlue));
  ASSERT_EQ(load("ovr"), -1);
  ResourceId skin = res_find_texture("ovr", "skin");
  ASSERT_NE(skin, 0);
  EXPECT_EQ(res_texture_object(skin)->source_width, 8);
  // Only data root 0 is looked at, whatever the language.
  put_set(root1_, "ovr1", one_texture_set("hide.png", kRed, 4, 4));
  fixture::write_file(root1_ + "hide.dds", fixture::dds_solid(8, 8, kBlue));
  ASSERT_EQ(load("ovr1"), -1);
  EXPECT_EQ(res_texture_object(res_find_texture("ovr1", "hide"))->source_width, 4);
}

TEST_F(Loader, QueueRules) {
  put_set(root0_, "a", one_texture_set("ta.png", kRed));
  EXPECT_EQ(ldr_queue(nullptr, 0), 0);
  // Names may have at most 63 characters; 64 is refused.
  EXPECT_EQ(ldr_queue(std::string(64, 'n').c_str(), 0), 0);
  EXPECT_EQ(ldr_queue(std::string(63, 'n').c_str(), 0), 1);
  // Clears the 63-character name, for which no file exists, so the load below handles only "a".
  ldr_reset();
  EXPECT_EQ(ldr_queue("a", 0), 1);
  EXPECT_EQ(ldr_queue("a", 0), 1);  // pending once
  ASSERT_EQ(load("a"), -1);
  // Six textures are registered before any set is loaded, and "a" adds one.
  EXPECT_EQ(res_texture_count(), 7);
  // Queued again while its group is registered: accepted and skipped.
  EXPECT_EQ(ldr_queue("a", 0), 1);
  EXPECT_EQ(ldr_step(), 0);
  EXPECT_EQ(res_texture_count(), 7);

  // The queue has to be empty here for all 128 names to fit, which also shows that the skipped "a"
  // gave its place back. The next name is the 129th and is refused.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(ldr_queue(("q" + std::to_string(i)).c_str(), 0), 1);
  EXPECT_EQ(ldr_queue("q128", 0), 0);
  const char* names[] = {"x", "y"};
  EXPECT_EQ(ldr_queue_list(names, 2, 0), 0);
  EXPECT_EQ(ldr_queue_list(nullptr, 2, 0), 0);
  ldr_reset();
  EXPECT_EQ(ldr_queue_list(names, 2, 0), 1);
}

TEST_F(Loader, EmptyFileCreatesNothing) {
  put_set(root0_, "empty", {});
  // Compared with a count taken beforehand, so groups that already exist do not matter. A file of
  // zero bytes must end the load normally, not with a fatal code.
  int32_t groups = res_group_count();
  ASSERT_EQ(load("empty"), -1);
  EXPECT_EQ(res_group_count(), groups);
}

TEST_F(Loader, QueueingWhileASetIsReadKeepsItGoing) {
  resset::Writer w(fixture::data_key());
  w.tex("first.png", fixture::png_solid(2, 2, kRed));
  w.tex("second.png", fixture::png_solid(2, 2, kBlue));
  put_set(root0_, "busy", w.bytes());
  put_set(root0_, "later", one_texture_set("third.png", kRed));
  EXPECT_FLOAT_EQ(ldr_progress(), 1.0f);  // nothing ever queued
  ASSERT_EQ(ldr_queue("busy", 0), 1);
  // The first step only takes the entry off the queue, so no texture exists yet; the file is
  // opened by the step after it.
  EXPECT_EQ(ldr_run_for(0.0f), 1);  // a zero share still takes one step: the entry
  EXPECT_EQ(res_find_texture("busy", "first"), 0);
  EXPECT_EQ(ldr_step(), 1);  // opens the file and loads the first chunk
  EXPECT_NE(res_find_texture("busy", "first"), 0);
  EXPECT_EQ(res_find_texture("busy", "second"), 0);
  // Taken with one of two textures loaded, so the value must lie strictly between the ends.
  float part = ldr_progress();
  EXPECT_GT(part, 0.0f);
  EXPECT_LT(part, 1.0f);
  // Queued while "busy" is half read. The loop has to finish the open file from where it stood and
  // then go on to "later"; restarting it would load "first" again.
  ASSERT_EQ(load("later"), -1);
  EXPECT_NE(res_find_texture("busy", "second"), 0);
  EXPECT_NE(res_find_texture("later", "third"), 0);
  // The six textures present from the start plus first, second and third.
  EXPECT_EQ(res_texture_count(), 9);  // nothing loaded twice
}

TEST_F(Loader, TextureListGroup) {
  std::string dir = fixture::scratch_dir("tlst");
  fixture::write_text(dir + "tlst",
                      "# test list\n;c ui\n;t ui_main.png\n;s 256 256\n;t ui_sub.png\n;t broken.png\n"
                      ";c ui\n;t other.png\n;c a.b\n");
  fixture::write_file(dir + "ui_main.png", fixture::png_solid(4, 4, kRed));
  fixture::write_file(dir + "ui_sub.png", fixture::png_solid(2, 2, kBlue));
  fixture::write_text(dir + "broken.png", "not an image");
  ldr_shutdown();
  std::string cfg = dir + "QX01.CF";
  fixture::write_text(cfg, "TEXP " + dir + "\n");
  cfg_parse(cfg.c_str());
  ldr_init();
  cfg_parse("/nonexistent/QX01.CF");
  // The configuration above names only the texture directory, so ldr_init put the default roots
  // back and the scratch ones must be set again.
  ldr_set_root(root0_.c_str(), 0);
  ldr_set_root(root1_.c_str(), 1);

  // No ui.bin is written to either root; the group comes from the list and its images from the
  // texture directory.
  ASSERT_EQ(load("ui"), -1);
  ResourceId main_id = res_find_texture("ui", "ui_main");
  ResourceId sub_id = res_find_texture("ui", "ui_sub");
  ASSERT_NE(main_id, 0);
  ASSERT_NE(sub_id, 0);
  // Ids rise in the order the list names the files.
  EXPECT_LT(main_id, sub_id);
  EXPECT_EQ(res_find_texture("ui", "broken"), 0);  // skipped silently
  EXPECT_EQ(res_find_texture("ui", "other"), 0);   // the second "ui" group is never used
  EXPECT_EQ(tex_read_pixel(sub_id, 0, 0), kBlue);

  // Matched by its whole text when queued, looked up by its base name when
  // loaded: "a.b" is a group, "a" is not.
  EXPECT_EQ(load("a.b"), LDR_ERR_TLST_GROUP);
}

TEST(TextureList, ParsesGroupsInFileOrder) {
  std::string dir = fixture::scratch_dir("tlstparse");
  std::string long_token(300, 'L');
  // Mixes lines that must leave no trace (entries before the first ";c", a ";c" inside a comment,
  // an unknown ";x") with a repeated group name, a 300-character token and a 0x1A byte before the
  // last group.
  fixture::write_text(dir + "tlst",
                      ";t orphan.png\n;s 8 8\n# comment with ;c fake\n;c ui #trailing\n;t ui_main.png\n"
                      ";x ignored\n;s 256 256\n;t ui_sub.png\n;c ui\n;t " +
                          long_token + "\n;c\x1A" + "\n;c last");
  FILE* f = std::fopen((dir + "tlst").c_str(), "r");
  ASSERT_NE(f, nullptr);
  TlstGroup* list = nullptr;
  EXPECT_EQ(ldr_parse_tlst(f, &list), 1);
  std::fclose(f);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->name, "ui");
  ASSERT_NE(list->textures, nullptr);
  EXPECT_STREQ(list->textures->file, "ui_main.png");
  ASSERT_NE(list->textures->next, nullptr);
  EXPECT_STREQ(list->textures->next->file, "ui_sub.png");
  EXPECT_EQ(list->textures->next->next, nullptr);
  EXPECT_EQ(list->crops, nullptr);
  // A second group of the same name follows; finds return the first.
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(ldr_find_group(list, "ui"), list);
  // The over-long token is read in bounded pieces.
  ASSERT_NE(list->next->textures, nullptr);
  EXPECT_EQ(std::string(list->next->textures->file), std::string(kTlstTokenMax, 'L'));
  // The list ends at the 0x1A byte, as a text-mode read ends there.
  EXPECT_EQ(ldr_find_group(list, "last"), nullptr);
  // The ";c" cut short by the 0x1A byte opens no group of its own, so the list holds just the two
  // named "ui".
  EXPECT_EQ(list->next->next, nullptr);
  EXPECT_EQ(ldr_find_group(list, "orphan"), nullptr);
  EXPECT_EQ(ldr_tlst_keyword("c"), 0);
  EXPECT_EQ(ldr_tlst_keyword("s"), 2);
  EXPECT_EQ(ldr_tlst_keyword("q"), -1);
  // Takes the address of the list head and nulls it, so the caller keeps no pointer to freed
  // groups.
  EXPECT_EQ(ldr_free_groups(&list), 1);
  EXPECT_EQ(list, nullptr);
}
