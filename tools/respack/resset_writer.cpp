// Writer of resource-set files: the TEX and CROP chunks and the packer's
// crop list.
#include "tools/respack/resset_writer.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace resset {

void scramble_image(uint8_t* bytes, size_t size, uint32_t key) {
  // Only the low byte is used, so the pattern repeats after 256 bytes. A key ending in 0xFE gives
  // 0xFF, 0x00 and 0x01 for the first three bytes.
  uint32_t value = key;
  for (size_t i = 0; i < size; ++i) {
    if (key != 0) ++value;
    bytes[i] ^= static_cast<uint8_t>(value);
  }
}

void Writer::chunk(uint32_t tag, uint32_t version, const Bytes& payload, bool raw_tag) {
  // Version and size stay plain, and the size leaves out these 12 header bytes. Nothing is padded
  // here, so the next chunk starts right after the payload, whatever its length.
  put_u32(file_, raw_tag ? tag : tag ^ key_);
  put_u32(file_, version);
  put_u32(file_, static_cast<uint32_t>(payload.size()));
  file_.insert(file_.end(), payload.begin(), payload.end());
}

Bytes Writer::tex_payload(const std::string& name, const Bytes& image, uint32_t key) {
  Bytes p(12, 0);
  uint32_t name_at = put_text(p, name);
  pad4(p);
  // Offsets count from the payload's start. The name a.png takes 6 bytes from 12, ends at 18 and
  // is padded to 20, where the image begins; the name itself is not scrambled.
  uint32_t image_at = static_cast<uint32_t>(p.size());
  p.insert(p.end(), image.begin(), image.end());
  scramble_image(p.data() + image_at, image.size(), key);
  set_u32(p, 0, name_at);
  set_u32(p, 4, image_at);
  set_u32(p, 8, static_cast<uint32_t>(image.size()));
  return p;
}

bool Writer::crop_payload(const std::vector<CropRecord>& crops, uint32_t key, Bytes* out) {
  Bytes& p = *out;
  p.clear();
  put_u32(p, static_cast<uint32_t>(crops.size()));
  size_t records = p.size();
  // Records start at byte 4. Within each, the name offsets sit at 0 and 4 and the four floats at
  // 16, while bytes 8 to 15 are left zero.
  p.resize(records + 32 * crops.size(), 0);
  uint8_t k = static_cast<uint8_t>(key);
  for (size_t i = 0; i < crops.size(); ++i) {
    const CropRecord& c = crops[i];
    size_t rec = records + 32 * i;
    // An embedded NUL is refused as well, since it would stop the XOR loop below before the rest
    // of the name. On false, *out is left partly filled.
    for (const std::string* s : {&c.image, &c.texture})
      if (s->find(static_cast<char>(k)) != std::string::npos || s->find('\0') != std::string::npos)
        return false;
    uint32_t image_at = put_text(p, c.image);
    uint32_t texture_at = put_text(p, c.texture);
    // The terminator ends the loop and stays a plain 0. Names are tracked by offset, not pointer,
    // because put_text can move the buffer.
    for (uint32_t at : {image_at, texture_at})
      for (size_t j = at; p[j]; ++j) p[j] ^= k;
    set_u32(p, rec + 0, image_at);
    set_u32(p, rec + 4, texture_at);
    Bytes f;
    for (float x : {c.u, c.v, c.du, c.dv}) put_f32(f, x);
    std::memcpy(p.data() + rec + 16, f.data(), 16);
  }
  pad4(p);
  return true;
}

bool Writer::crop(const std::vector<CropRecord>& crops) {
  Bytes p;
  if (!crop_payload(crops, key_, &p)) return false;
  chunk(kTagCrop, kVersion1, p);
  return true;
}

namespace {

bool read_file(const std::string& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The image size from a PNG's header chunk.
bool png_size(const Bytes& png, uint32_t* w, uint32_t* h) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The 8 signature bytes are followed by a 4-byte length, the chunk type at 12, the big-endian
  // width at 16 and the height at 20, hence the minimum of 24 bytes.
  if (png.size() < 24 || std::memcmp(png.data(), kSig, 8) != 0 ||
      std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    return false;
  auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(png[at]) << 24 | static_cast<uint32_t>(png[at + 1]) << 16 |
           static_cast<uint32_t>(png[at + 2]) << 8 | png[at + 3];
  };
  *w = be32(16);
  *h = be32(20);
  // pack_crop_list divides by both sizes, so a zero is refused.
  return *w > 0 && *h > 0;
}

}  // namespace

bool pack_crop_list(const std::string& list_path, uint32_t key, Bytes* out, std::string* error) {
  struct Texture {
    std::string file;
    Bytes png;
    uint32_t width, height;
  };
  std::ifstream list(list_path);
  if (!list) {
    *error = "cannot read " + list_path;
    return false;
  }
  size_t cut = list_path.find_last_of('/');
  // The slash is kept, so art/list.txt gives art/ to put before each file name; a bare list name
  // gives an empty folder.
  std::string folder = cut == std::string::npos ? std::string() : list_path.substr(0, cut + 1);
  std::vector<Texture> textures;
  std::vector<CropRecord> crops;
  std::string line;
  for (int line_no = 1; std::getline(list, line); ++line_no) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    std::string where = list_path + ":" + std::to_string(line_no) + ": ";
    if (word == "texture") {
      std::string file;
      if (!(in >> file)) {
        *error = where + "texture needs a file";
        return false;
      }
      Texture t;
      size_t slash = file.find_last_of("/\\");
      t.file = slash == std::string::npos ? file : file.substr(slash + 1);
      if (!read_file(folder + file, &t.png)) {
        *error = where + "cannot read " + file;
        return false;
      }
      if (!png_size(t.png, &t.width, &t.height)) {
        *error = where + file + " is not a PNG image";
        return false;
      }
      textures.push_back(std::move(t));
    } else if (word == "crop") {
      std::string name;
      double x, y, w, h;
      if (!(in >> name >> x >> y >> w >> h)) {
        *error = where + "crop needs a name and x y w h";
        return false;
      }
      if (textures.empty()) {
        *error = where + "crop before any texture";
        return false;
      }
      const Texture& t = textures.back();
      // In a 256 by 128 image, the rectangle 64 32 128 64 becomes 0.25, 0.25, 0.5 and 0.5.
      crops.push_back({name, t.file, static_cast<float>(x / t.width), static_cast<float>(y / t.height),
                       static_cast<float>(w / t.width), static_cast<float>(h / t.height)});
    } else {
      *error = where + "unknown line '" + word + "'";
      return false;
    }
    std::string extra;
    if (in >> extra) {
      *error = where + "unexpected '" + extra + "'";
      return false;
    }
  }
  // Chunks are made only once the whole list has parsed, textures first in list order. *out is
  // assigned last, so a failure leaves it untouched.
  Writer writer(key);
  for (const Texture& t : textures) writer.tex(t.file, t.png);
  if (!crops.empty() && !writer.crop(crops)) {
    *error = "a name holds the data key's low byte";
    return false;
  }
  *out = writer.bytes();
  return true;
}

}  // namespace resset
