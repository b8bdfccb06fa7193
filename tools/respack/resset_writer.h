#pragma once
// Writer of resource-set files: chunks back to back, each a 12-byte header
// {scrambled tag, version, payload size} and its payload. TEX images and CROP
// names are scrambled with the data key as the loader expects. Shared by the
// packer and the tests' fixture builder; the writers of further chunk kinds
// sit beside it as tools/respack/<kind>_writer.{h,cpp} over these helpers.
#include <cstdint>
#include <cstring>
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
void scramble_image(uint8_t* bytes, size_t size, uint32_t key);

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
  void chunk(uint32_t tag, uint32_t version, const Bytes& payload, bool raw_tag = false);

  // "TEX ": name offset, image offset, image size, then the name and the
  // scrambled image file.
  static Bytes tex_payload(const std::string& name, const Bytes& image, uint32_t key);

  // "CROP": count, 32-byte records, then every name in its own storage (the
  // loader unscrambles each name in place), XORed with the key's low byte.
  // Returns false when a name holds that byte: the loader could not tell
  // where such a name ends.
  static bool crop_payload(const std::vector<CropRecord>& crops, uint32_t key, Bytes* out);

  void tex(const std::string& name, const Bytes& image) {
    chunk(kTagTex, kVersion1, tex_payload(name, image, key_));
  }

  bool crop(const std::vector<CropRecord>& crops);

  const Bytes& bytes() const { return file_; }
  uint32_t key() const { return key_; }

 private:
  uint32_t key_;
  Bytes file_;
};

// ---- the packer's crop list ----

// Packs a crop list (the packer's usage text describes it) into a set file:
// one TEX chunk per texture line, then one CROP chunk with every crop.
// Files are relative to the list's folder. False with *error set on any
// fault; nothing is written then.
bool pack_crop_list(const std::string& list_path, uint32_t key, Bytes* out, std::string* error);

}  // namespace resset
