// respack: packs PNG images and their atlas crops into a resource-set file.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/respack/resset_writer.h"

namespace {

// DATA_KEY_TEXT is joined into the text by literal concatenation, so the build must define it as a
// quoted string.
const char kUsage[] =
    "usage: respack [--key XXXX] <crop-list> <output.bin>\n"
    "\n"
    "Writes a resource set: one \"TEX \" chunk per texture line, then one \"CROP\"\n"
    "chunk with every crop, scrambled with the data key (the build's DATA_KEY,\n"
    "\"" DATA_KEY_TEXT "\", unless --key gives another four-character constant).\n"
    "\n"
    "The crop list is text; '#' starts a comment that runs to the end of the line;\n"
    "tokens are separated by white space:\n"
    "  texture <file.png>              a PNG image, relative to the list's folder;\n"
    "                                  its texture is named after the file's base name\n"
    "  crop <name> <x> <y> <w> <h>     an atlas image over the latest texture: a\n"
    "                                  rectangle in the image's pixels\n"
    "Names must not contain the key's low byte.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string key_text = DATA_KEY_TEXT;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--key" && i + 1 < argc) {
      key_text = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      args.push_back(a);
    }
  }
  // key_from_text reads four characters, so a key of any other length is refused here. Exit status
  // 2 marks wrong usage, 1 a failure while packing or writing.
  if (args.size() != 2 || key_text.size() != 4) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  resset::Bytes set;
  std::string error;
  // The whole set is built in memory before the output is opened, because opening truncates: a
  // faulty list leaves an existing output file as it was.
  if (!resset::pack_crop_list(args[0], resset::key_from_text(key_text.c_str()), &set, &error)) {
    std::fprintf(stderr, "respack: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(set.data()), static_cast<std::streamsize>(set.size()));
  // A failed open is caught here too, as the stream is still in its failed state after the write.
  if (!out) {
    std::fprintf(stderr, "respack: cannot write %s\n", args[1].c_str());
    return 1;
  }
  return 0;
}
