#pragma once
// Writer of resource-set files: chunks back to back, each a 12-byte header
// {scrambled tag, version, payload size} and its payload. TEX images and CROP
// names are scrambled with the data key as the loader expects. Header-only,
// shared by the packer and the tests' fixture builder.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace resset {

using Bytes = std::vector<uint8_t>;

// Chunk tags as little-endian words of their four characters.
constexpr uint32_t kTagTex = 0x20584554;
constexpr uint32_t kTagCrop = 0x504F5243;
constexpr uint32_t kVersion1 = 0x01000000;

// The data key built from a four-character constant c0 c1 c2 c3, each taken
// as a signed byte: c1 << 24 | c3 << 16 | c0 << 8 | c2.
inline uint32_t key_from_text(const char* text) {
  auto c = [&](int i) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
  };
  return c(1) << 24 | c(3) << 16 | c(0) << 8 | c(2);
}

inline void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void put_f32(Bytes& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  put_u32(out, v);
}

inline void set_u32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void pad4(Bytes& out) {
  while (out.size() % 4) out.push_back(0);
}

// Appends a NUL-terminated text; returns its offset.
inline uint32_t put_text(Bytes& out, const std::string& text) {
  uint32_t at = static_cast<uint32_t>(out.size());
  for (char c : text) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
  return at;
}

// In-place image scrambling: byte i is XORed with the low byte of key + i + 1
// (nothing changes with a key of 0). Applying it twice restores the bytes.
inline void scramble_image(uint8_t* bytes, size_t size, uint32_t key) {
  uint32_t value = key;
  for (size_t i = 0; i < size; ++i) {
    if (key != 0) ++value;
    bytes[i] ^= static_cast<uint8_t>(value);
  }
}

struct CropRecord {
  std::string image;    // atlas-image name
  std::string texture;  // the texture's name (its base name is looked up)
  float u, v, du, dv;   // fractions of the texture
};

class Writer {
 public:
  explicit Writer(uint32_t key) : key_(key) {}

  // A chunk with its payload exactly as given; the tag is scrambled unless
  // raw_tag is set (for fixtures of unknown tags written as they stand).
  void chunk(uint32_t tag, uint32_t version, const Bytes& payload, bool raw_tag = false) {
    put_u32(file_, raw_tag ? tag : tag ^ key_);
    put_u32(file_, version);
    put_u32(file_, static_cast<uint32_t>(payload.size()));
    file_.insert(file_.end(), payload.begin(), payload.end());
  }

  // "TEX ": name offset, image offset, image size, then the name and the
  // scrambled image file.
  static Bytes tex_payload(const std::string& name, const Bytes& image, uint32_t key) {
    Bytes p(12, 0);
    uint32_t name_at = put_text(p, name);
    pad4(p);
    uint32_t image_at = static_cast<uint32_t>(p.size());
    p.insert(p.end(), image.begin(), image.end());
    scramble_image(p.data() + image_at, image.size(), key);
    set_u32(p, 0, name_at);
    set_u32(p, 4, image_at);
    set_u32(p, 8, static_cast<uint32_t>(image.size()));
    return p;
  }

  // "CROP": count, 32-byte records, then every name in its own storage (the
  // loader unscrambles each name in place), XORed with the key's low byte.
  // Returns false when a name holds that byte: the loader could not tell
  // where such a name ends.
  static bool crop_payload(const std::vector<CropRecord>& crops, uint32_t key, Bytes* out) {
    Bytes& p = *out;
    p.clear();
    put_u32(p, static_cast<uint32_t>(crops.size()));
    size_t records = p.size();
    p.resize(records + 32 * crops.size(), 0);
    uint8_t k = static_cast<uint8_t>(key);
    for (size_t i = 0; i < crops.size(); ++i) {
      const CropRecord& c = crops[i];
      size_t rec = records + 32 * i;
      for (const std::string* s : {&c.image, &c.texture})
        if (s->find(static_cast<char>(k)) != std::string::npos || s->find('\0') != std::string::npos)
          return false;
      uint32_t image_at = put_text(p, c.image);
      uint32_t texture_at = put_text(p, c.texture);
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

  void tex(const std::string& name, const Bytes& image) {
    chunk(kTagTex, kVersion1, tex_payload(name, image, key_));
  }

  bool crop(const std::vector<CropRecord>& crops) {
    Bytes p;
    if (!crop_payload(crops, key_, &p)) return false;
    chunk(kTagCrop, kVersion1, p);
    return true;
  }

  const Bytes& bytes() const { return file_; }
  uint32_t key() const { return key_; }

 private:
  uint32_t key_;
  Bytes file_;
};

// ---- the packer's crop list ----

inline bool read_file(const std::string& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The image size from a PNG's header chunk.
inline bool png_size(const Bytes& png, uint32_t* w, uint32_t* h) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 24 || std::memcmp(png.data(), kSig, 8) != 0 ||
      std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    return false;
  auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(png[at]) << 24 | static_cast<uint32_t>(png[at + 1]) << 16 |
           static_cast<uint32_t>(png[at + 2]) << 8 | png[at + 3];
  };
  *w = be32(16);
  *h = be32(20);
  return *w > 0 && *h > 0;
}

// Packs a crop list (the packer's usage text describes it) into a set file:
// one TEX chunk per texture line, then one CROP chunk with every crop.
// Files are relative to the list's folder. False with *error set on any
// fault; nothing is written then.
inline bool pack_crop_list(const std::string& list_path, uint32_t key, Bytes* out, std::string* error) {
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
