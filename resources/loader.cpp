/*
 * Loads named resource sets in small steps, driven by one state machine over a single global
 * record. A queued name becomes either a .bin file, read chunk by chunk, or a group of the texture
 * list, whose textures and crops are created entry by entry. Each chunk goes through header,
 * payload and dispatch; dispatch unscrambles the tag, checks the version and passes the payload to
 * the handler, which registers the result under the set's group name. ldr_init must come first,
 * since it sets the search folders and reads the texture list that decides an entry's kind. After
 * that, callers queue names and step until the result is 0.
 */
#include "resources/loader.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "compat/win32/crt.h"
#include "platform/config.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "platform/timer.h"
#include "resources/mesh_builder.h"
#include "resources/model_pool.h"
#include "resources/names.h"
#include "resources/registry.h"
#include "resources/texture_pool.h"

// The size counts the terminating null, so 5 means four characters, the indices 0 to 3 that
// ldr_data_key reads.
static_assert(sizeof(DATA_KEY_TEXT) == 5, "DATA_KEY must be four characters");

namespace {

struct LoadQueueEntry {
  char name[kLoaderNameSize];
  int32_t kind;
  int32_t parameter;
};

// Owns the open file, the payload and the texture list. The two iterators only point into that
// list, so they are no use once ldr_free_groups has run.
struct LoaderState {
  int32_t state;
  FILE* file;
  ChunkHeader header;
  uint8_t* payload;
  char group[kLoaderNameSize];
  int32_t kind;
  int32_t parameter;
  LoadQueueEntry queue[kLoaderQueueSize];
  // Running counts, not slot numbers: a slot is the count masked with kLoaderQueueSize - 1, which
  // requires a power of two. With 8 slots, for example, count 10 would use slot 2.
  int32_t read;
  int32_t write;
  int32_t language;
  char roots[2][kLoaderPathSize];
  char texture_dir[kLoaderPathSize];
  TlstGroup* tlst;
  TlstTexture* texture_iter;
  TlstCrop* crop_iter;
  PoolMark mark;
  // With bytes_read, which counts headers and payloads taken so far, this bounds the size the next
  // chunk may claim.
  int32_t file_size;
  int32_t bytes_read;
};

LoaderState g_loader;

using ChunkHandler = bool (*)(const char*, uint8_t*, size_t, int32_t);

// A version must match exactly; there is no range of accepted versions. The handler's failure code
// is derived as version_error + 1, so the two codes of a kind must stay adjacent.
struct ChunkKind {
  uint32_t tag;
  uint32_t version;
  int32_t version_error;  // the handler's failure sub-code is one more
  ChunkHandler handler;
};

constexpr ChunkKind kChunkKinds[] = {
    {LDR_TAG_MDL, 0x02000000u, LDR_ERR_MDL_VERSION, ldr_chunk_mdl},
    {LDR_TAG_BONE, 0x01000000u, LDR_ERR_BONE_VERSION, ldr_chunk_bone},
    {LDR_TAG_ANIM, 0x02000000u, LDR_ERR_ANIM_VERSION, ldr_chunk_anim},
    {LDR_TAG_COLL, 0x01000000u, LDR_ERR_COLL_VERSION, ldr_chunk_coll},
    {LDR_TAG_TEX, 0x01000000u, LDR_ERR_TEX_VERSION, ldr_chunk_tex},
    {LDR_TAG_CROP, 0x01000000u, LDR_ERR_CROP_VERSION, ldr_chunk_crop},
    {LDR_TAG_SHIT, 0x01000000u, LDR_ERR_SHIT_VERSION, ldr_chunk_hits},
    {LDR_TAG_CAMR, 0x01000000u, LDR_ERR_CAMR_VERSION, ldr_chunk_camr},
};

// What each sub-code means, for the line the fatal exit prints.
constexpr const char* kErrorWords[] = {
    "an entry of an unknown kind was queued",
    "its file was not found",
    "a chunk header is cut short",
    "a chunk is cut short",
    "a model chunk has an unknown version",
    "a model chunk cannot be read",
    "a skeleton chunk has an unknown version",
    "a skeleton chunk cannot be read",
    "a motion chunk has an unknown version",
    "a motion chunk cannot be read",
    "a collision chunk has an unknown version",
    "a collision chunk cannot be read",
    "a texture chunk has an unknown version",
    "a texture chunk cannot be read",
    "an image list chunk has an unknown version",
    "an image list chunk cannot be read",
    "a hit sphere chunk has an unknown version",
    "a hit sphere chunk cannot be read",
    "a camera path chunk has an unknown version",
    "a camera path chunk cannot be read",
    "a chunk has an unknown tag (is the data key the one it was packed with?)",
    "the texture list has no such group",
    "the loader is in an unknown state",
};

// Where a set's file was looked for: each data root's path, from the folder
// the program runs in.
std::string looked_for(const char* name) {
  // Follows the same root order as ldr_open_bin, so the message lists the folders in the order
  // they were tried.
  std::string where;
  for (int i = 0; i < 2; ++i) {
    const int root = ldr_wrap_index(i + g_loader.language, 0, 1);
    std::filesystem::path p = win_map_path((std::string(g_loader.roots[root]) + name + ".bin").c_str());
    std::error_code ec;
    // The error_code form reports failure as an empty path instead of throwing. An empty text is
    // found in any string, so the test below then drops that root from the message.
    p = std::filesystem::absolute(p, ec).lexically_normal();
    const std::string text = p.string();
    // With the default settings both roots are the same folder, and its path is then named only
    // once.
    if (where.find(text) != std::string::npos) continue;
    where += (where.empty() ? "" : " and ") + text;
  }
  return where;
}

// Callers depend on this not returning: kOpen, for one, goes on to use the file handle with no
// further check. The sub-code also indexes kErrorWords, so that table must keep the order of the
// codes.
[[noreturn]] void fatal(int sub_code, const char* text) {
  std::string words = "resource set";
  if (sub_code == LDR_ERR_MISSING && text) {
    words += " \"" + std::string(text) + "\": " + kErrorWords[sub_code] + "; looked for " + looked_for(text) +
             " (the program reads its data from the folder it starts in)";
  } else {
    if (text) words += " \"" + std::string(text) + "\"";
    if (sub_code >= 0 && sub_code < static_cast<int>(std::size(kErrorWords)))
      words += std::string(": ") + kErrorWords[sub_code];
  }
  err_fatal_words(words);
  err_fatal(1, 0, sub_code, text);
}

// Copies the bytes because payload offsets need not be aligned for a 32-bit read. It checks no
// bounds; the caller must have proved that offset + 4 lies inside the payload.
uint32_t word_at(const uint8_t* p, size_t offset) {
  uint32_t w;
  std::memcpy(&w, p + offset, 4);
  return w;
}

// strncpy leaves no terminator when the source fills the space, so the last byte is always set by
// hand. The size must be at least 1.
void copy_bounded(char* dst, size_t size, const char* src) {
  std::strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
}

// Clearing the handle lets the reset, shutdown and end-of-entry paths all call this without
// closing a file twice.
void close_file() {
  if (g_loader.file) std::fclose(g_loader.file);
  g_loader.file = nullptr;
}

void free_payload() {
  std::free(g_loader.payload);
  g_loader.payload = nullptr;
}

// TEX: the three header words and a name inside the payload, and an image
// range inside it that leaves the header words alone, since the image is
// unscrambled in place before the handler reads them.
bool tex_image_range(const uint8_t* p, size_t size, uint32_t* offset, uint32_t* bytes) {
  // The 12-byte check has to come first, since word_at reads the header unchecked.
  if (!mdl_payload_range(size, 0, 12) || !mdl_payload_text(p, size, word_at(p, 0))) return false;
  *offset = word_at(p, 4);
  *bytes = word_at(p, 8);
  // An image of 100 bytes at offset 12, for example, needs a payload of at least 112 bytes.
  return *offset >= 12 && mdl_payload_range(size, *offset, *bytes);
}

// A payload that fails the range check is left as it is; ldr_chunk_tex repeats the check and
// reports the failure. XOR undoes itself, so a second run over the same payload would scramble the
// image again.
void unscramble_image(uint8_t* p, size_t size, uint32_t key) {
  uint32_t offset, bytes;
  if (!tex_image_range(p, size, &offset, &bytes)) return;
  uint32_t value = key;
  for (uint32_t i = 0; i < bytes; ++i) {
    // The value is raised before it is used, and only its low byte counts: a key ending in 0xFE
    // gives 0xFF, 0x00, 0x01 for the first three bytes. With a zero key it stays zero and the
    // bytes do not change.
    if (key != 0) ++value;
    p[offset + i] ^= static_cast<uint8_t>(value);
  }
}

// CROP: count and records inside the payload, and both names of every record
// texts inside it past the records. The names are unscrambled in place, so a
// name over the count or a record would rewrite offsets already checked.
bool crop_valid(const uint8_t* p, size_t size) {
  if (!mdl_payload_range(size, 0, 4)) return false;
  // Held in 64 bits so that count * 32 cannot wrap: a count of 0x08000000 would give 0 in 32 bits
  // and pass the range check.
  uint64_t count = word_at(p, 0);
  if (!mdl_payload_range(size, 4, count * 32)) return false;
  // Two records end at 4 + 64 = 68, so a name at offset 67 is refused and one at 68 is allowed.
  const uint64_t records_end = 4 + count * 32;
  for (uint64_t i = 0; i < count; ++i) {
    size_t rec = static_cast<size_t>(4 + 32 * i);
    for (size_t name : {rec, rec + 4}) {
      uint32_t at = word_at(p, name);
      if (at < records_end || !mdl_payload_text(p, size, at)) return false;
    }
  }
  return true;
}

// Stops at the first null byte or at the end of the payload, whichever comes first; the terminator
// itself is not changed.
void xor_text(uint8_t* text, const uint8_t* end, uint8_t k) {
  for (; text < end && *text; ++text) *text ^= k;
}

void unscramble_crop(uint8_t* p, size_t size, uint32_t key) {
  // An invalid chunk is left alone here and refused by ldr_chunk_crop, which runs the same check.
  // That second check sees the same count and offsets, because only bytes past the records are
  // altered.
  if (!crop_valid(p, size)) return;
  // Every offset is taken before the first byte changes.
  const uint32_t count = word_at(p, 0);
  std::vector<uint32_t> names;
  names.reserve(2 * static_cast<size_t>(count));
  for (uint32_t i = 0; i < count; ++i) {
    size_t rec = 4 + 32 * static_cast<size_t>(i);
    names.push_back(word_at(p, rec + 4));  // the texture name first, then the image name
    names.push_back(word_at(p, rec));
  }
  // Names use one fixed byte throughout, unlike the image, whose value moves on with each byte.
  const uint8_t k = static_cast<uint8_t>(key);
  for (uint32_t at : names) xor_text(p + at, p + size, k);
}

// The name at a payload word, checked; null when it is not a text inside the payload.
char* payload_name(uint8_t* p, size_t size, size_t word_offset) {
  // Two checks are needed: that the word itself lies inside the payload, then that the offset it
  // holds leads to a text there. The result points into the payload, so handlers can edit it in
  // place, but it dies with free_payload.
  if (!mdl_payload_range(size, word_offset, 4)) return nullptr;
  uint32_t offset = word_at(p, word_offset);
  return mdl_payload_text(p, size, offset) ? reinterpret_cast<char*>(p + offset) : nullptr;
}

// Counts from 0 by walking the list; a negative or too large index gives null.
const TlstGroup* tlst_group(int n) {
  if (n < 0) return nullptr;
  const TlstGroup* g = g_loader.tlst;
  for (; g && n > 0; --n) g = g->next;
  return g;
}

template <class Node>
int list_count(const Node* node) {
  int n = 0;
  for (; node; node = node->next) ++n;
  return n;
}

template <class Node>
const Node* list_nth(const Node* node, int k) {
  if (k < 0) return nullptr;
  for (; node && k > 0; --k) node = node->next;
  return node;
}

// States of the machine.
enum : int32_t {
  kIdle = 0,
  // Also the state ldr_queue puts an idle loader into, and the one each finished entry returns to.
  kNextEntry = 1,
  kOpen = 2,
  // A .bin entry loops through this state, kPayload and kDispatch until the file ends, then goes
  // to kEntryDone.
  kChunkHeader = 3,
  kPayload = 4,
  kDispatch = 5,
  kTlstGroup = 6,
  // A texture-list entry returns here after each texture or crop, until both iterators have run
  // out.
  kPick = 7,
  kGroupTexture = 8,
  kGroupCrop = 9,
  kEntryDone = 10,
};

}  // namespace

// Packs the characters in the order 1, 3, 0, 2 from the top byte down: the text "ABCD" would give
// 0x42444143. Each character is sign-extended first, so one above 0x7F also sets all the bits
// above its own byte.
uint32_t ldr_data_key() {
  const char* k = DATA_KEY_TEXT;
  auto c = [&](int i) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(k[i]))); };
  return c(1) << 24 | c(3) << 16 | c(0) << 8 | c(2);
}

// ---- life cycle and settings ----

int ldr_init() {
  // This forgets the old state without closing or freeing anything, so a second ldr_init needs an
  // ldr_shutdown before it.
  g_loader = {};
  const char* r0 = cfg_get("MDATAP");
  const char* r1 = cfg_get("MDATAPJ");
  ldr_set_root(r0 ? r0 : ".\\bin\\", 0);
  ldr_set_root(r1 ? r1 : ".\\bin\\", 1);
  ldr_read_language();
  const char* texp = cfg_get("TEXP");
  ldr_set_texture_dir(texp ? texp : ".\\bin\\");
  // Must follow ldr_set_texture_dir, which supplies the folder. The list is optional: if it cannot
  // be opened, no groups exist and names are queued as .bin files.
  std::string list = std::string(g_loader.texture_dir) + "tlst";
  if (FILE* f = win_fopen(list.c_str(), "rt")) {
    ldr_parse_tlst(f, &g_loader.tlst);
    std::fclose(f);
  }
  res_mark(&g_loader.mark);
  return 0;
}

// The state and the queue are not cleared here; ldr_init does that before the loader is used
// again.
void ldr_shutdown() {
  close_file();
  free_payload();
  res_release(&g_loader.mark);
  ldr_free_groups(&g_loader.tlst);
}

// Drops the set under way along with all waiting entries. What its earlier chunks registered is
// not released.
void ldr_reset() {
  close_file();
  free_payload();
  g_loader.read = 0;
  g_loader.write = 0;
  g_loader.state = kIdle;
}

// A bad index or a text that is too long is ignored and the old root stays. Names are appended
// directly, so the text must end with its own separator.
void ldr_set_root(const char* text, int index) {
  if (index < 0 || index > 1) return;
  if (!text) text = ".\\";
  if (std::strlen(text) >= kLoaderPathSize) return;
  copy_bounded(g_loader.roots[index], kLoaderPathSize, text);
}

const char* ldr_root(int index) {
  return (index < 0 || index > 1) ? nullptr : g_loader.roots[index];
}

void ldr_set_texture_dir(const char* text) {
  if (!text) text = ".\\";
  if (std::strlen(text) >= kLoaderPathSize) return;
  copy_bounded(g_loader.texture_dir, kLoaderPathSize, text);
}

const char* ldr_texture_dir() {
  return g_loader.texture_dir;
}

void ldr_read_language() {
  int32_t value = 0;
  // Only a stored value of exactly 1 selects language 1; a missing option or any other number
  // selects 0.
  ldr_set_language(opt_get_int("golng", &value) && value == 1 ? 1 : 0);
}

void ldr_set_language(int flag) {
  g_loader.language = flag;
}

// ---- queue ----

int ldr_queue(const char* name, int32_t parameter) {
  LoaderState& l = g_loader;
  if (!name) return 0;
  // The entry under way keeps its slot until kEntryDone, so equal counts mean that no slot is in
  // use and both can restart from 0.
  if (l.read == l.write) l.read = l.write = 0;
  // The entry being loaded still counts against the capacity. A full queue refuses the name with
  // 0.
  if (static_cast<uint32_t>(l.write - l.read) > kLoaderQueueSize - 1 || l.write < l.read) return 0;
  if (std::strlen(name) >= kLoaderNameSize) return 0;
  // A name already waiting or being loaded counts as success, but the earlier entry keeps its own
  // parameter and the new one is dropped.
  for (int32_t c = l.read; c != l.write; ++c)
    if (std::strcmp(l.queue[c & (kLoaderQueueSize - 1)].name, name) == 0) return 1;
  LoadQueueEntry& e = l.queue[l.write & (kLoaderQueueSize - 1)];
  copy_bounded(e.name, kLoaderNameSize, name);
  // The kind is settled when the name is queued, and a texture-list group wins over a .bin file of
  // the same name.
  e.kind = ldr_find_group(l.tlst, name) ? LDR_KIND_TLST : LDR_KIND_BIN;
  e.parameter = parameter;
  ++l.write;
  // Only an idle loader is woken: a set under way keeps its open file and
  // goes on, and the new entry waits its turn behind it.
  if (l.state == kIdle) l.state = kNextEntry;
  return 1;
}

// A refused name does not stop the rest from being queued; the result only tells whether all of
// them were accepted.
int ldr_queue_list(const char* const* names, int n, int32_t parameter) {
  if (!names || n < 1) return 0;
  int all = 1;
  for (int i = 0; i < n; ++i)
    if (!ldr_queue(names[i], parameter)) all = 0;
  return all;
}

int ldr_step() {
  return ldr_run_machine();
}

// Runs at least one step, and looks at the timer only between steps, so one large chunk can
// overrun the given percentage.
int ldr_run_for(float percent) {
  int result;
  do {
    result = ldr_step();
  } while (result == 1 && tmr_load_percent() < percent);
  return result;
}

// ---- the state machine ----

int ldr_run_machine() {
  LoaderState& l = g_loader;
  const uint32_t key = ldr_data_key();
  // A break leaves only the switch, so the next state runs within the same call; a return ends the
  // step. Opening a file and handling its first chunk therefore happen in one step.
  for (;;) {
    switch (l.state) {
      case kIdle:
        return 0;

      case kNextEntry: {
        while (l.read != l.write && ldr_is_loaded(l.queue[l.read & (kLoaderQueueSize - 1)].name)) ++l.read;
        if (l.read == l.write) {
          // Runs only when the queue has drained, so textures from every queued set are in place,
          // whatever order the sets came in.
          mdl_resolve_textures();
          l.file_size = l.bytes_read = 0;
          l.state = kIdle;
          return 0;
        }
        const LoadQueueEntry& e = l.queue[l.read & (kLoaderQueueSize - 1)];
        name_base(l.group, e.name);
        l.kind = e.kind;
        l.parameter = e.parameter;
        l.file_size = l.bytes_read = 0;
        if (l.kind == LDR_KIND_BIN)
          l.state = kOpen;
        else if (l.kind == LDR_KIND_TLST)
          l.state = kTlstGroup;
        else
          fatal(LDR_ERR_KIND, nullptr);
        return 1;
      }

      case kOpen: {
        const char* name = l.queue[l.read & (kLoaderQueueSize - 1)].name;
        close_file();
        l.file = ldr_open_bin(name, "rb", &l.file_size);
        if (!l.file) fatal(LDR_ERR_MISSING, name);
        l.state = kChunkHeader;
        break;
      }

      case kChunkHeader: {
        size_t got = std::fread(&l.header, 1, sizeof l.header, l.file);
        // Nothing read at a chunk boundary is the normal end of a set; a partly read header is
        // fatal.
        if (got == 0) {
          l.state = kEntryDone;
          return 1;
        }
        if (got != sizeof l.header)
          fatal(LDR_ERR_SHORT_HEADER, l.queue[l.read & (kLoaderQueueSize - 1)].name);
        l.bytes_read += static_cast<int32_t>(sizeof l.header);
        l.state = kPayload;
        break;
      }

      case kPayload: {
        const char* name = l.queue[l.read & (kLoaderQueueSize - 1)].name;
        free_payload();
        // A size the rest of the file cannot hold is a short read, found
        // before anything is allocated for it.
        uint32_t size = l.header.size;
        // With 1000 bytes in the file and 900 taken, a payload of 100 passes and one of 101 is
        // fatal. If ldr_open_bin recorded the size as 0, this is negative after the first header
        // and the set ends as a short read.
        int64_t remaining = static_cast<int64_t>(l.file_size) - l.bytes_read;
        if (static_cast<int64_t>(size) > remaining) fatal(LDR_ERR_SHORT_PAYLOAD, name);
        // malloc(0) may return null, so at least one byte is requested and null can only mean that
        // the allocation failed.
        l.payload = static_cast<uint8_t*>(std::malloc(size ? size : 1));
        if (!l.payload) fatal(LDR_ERR_SHORT_PAYLOAD, name);
        if (std::fread(l.payload, 1, size, l.file) != size) fatal(LDR_ERR_SHORT_PAYLOAD, name);
        l.bytes_read += static_cast<int32_t>(size);
        l.state = kDispatch;
        break;
      }

      case kDispatch: {
        // Only the tag is scrambled in the header; version and size are used as read. Each chunk
        // reads a new header, so the XOR is applied once.
        l.header.tag ^= key;
        const ChunkKind* kind = nullptr;
        for (const ChunkKind& k : kChunkKinds)
          if (k.tag == l.header.tag) kind = &k;
        if (!kind) {
          char tag[5];
          std::memcpy(tag, &l.header.tag, 4);
          tag[4] = '\0';
          char text[kLoaderNameSize + 32];
          // The tag is printed both as text and in hex, since a wrong key can turn it into
          // unprintable bytes.
          std::snprintf(text, sizeof text, "%.63s/%s/%08x", l.group, tag, l.header.tag);
          close_file();
          fatal(LDR_ERR_TAG, text);
        }
        if (kind->tag == LDR_TAG_TEX) unscramble_image(l.payload, l.header.size, key);
        if (l.header.version != kind->version) {
          char text[kLoaderNameSize + 32];
          std::snprintf(text, sizeof text, "%.63s/%08x/%08x", l.group, l.header.version, kind->version);
          fatal(kind->version_error, text);
        }
        // Must run before the handler, which passes the names straight on to tex_image_create.
        if (kind->tag == LDR_TAG_CROP) unscramble_crop(l.payload, l.header.size, key);
        // The payload is freed right after this call, so nothing a handler leaves behind may still
        // point into it.
        if (!kind->handler(l.group, l.payload, l.header.size, l.parameter))
          fatal(kind->version_error + 1, l.group);
        free_payload();
        l.state = kChunkHeader;
        return 1;
      }

      case kTlstGroup: {
        // Looked up again because the queue entry records only the kind, not the group it matched.
        const TlstGroup* g = ldr_find_group(l.tlst, l.group);
        if (!g) fatal(LDR_ERR_TLST_GROUP, l.group);
        l.texture_iter = g->textures;
        l.crop_iter = g->crops;
        l.state = kPick;
        break;
      }

      case kPick:
        // All textures come before the first crop, because a crop refers to its texture by file
        // name.
        l.state = l.texture_iter ? kGroupTexture : (l.crop_iter ? kGroupCrop : kEntryDone);
        return 1;

      case kGroupTexture:
        if (l.texture_iter->file) {
          std::string path = std::string(l.texture_dir) + l.texture_iter->file;
          // The result is not checked, so a texture that fails to load does not stop the group.
          // The entry's parameter is not used here; the mip argument is always 0.
          tex_load_file(l.group, path.c_str(), 0);
        }
        l.texture_iter = l.texture_iter->next;
        l.state = kPick;
        return 1;

      case kGroupCrop: {
        const TlstCrop* c = l.crop_iter;
        if (c->name) tex_image_create(l.group, c->name, c->u, c->v, c->du, c->dv, c->file);
        l.crop_iter = c->next;
        l.state = kPick;
        return 1;
      }

      case kEntryDone:
        free_payload();
        close_file();
        l.state = kNextEntry;
        // Only now is the slot given up; the earlier states read the set's name from it.
        ++l.read;
        return 1;

      default: {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", static_cast<uint32_t>(l.state));
        fatal(LDR_ERR_STATE, text);
      }
    }
  }
}

// ---- progress ----

float ldr_clamp(float v, float lo, float hi) {
  // A NaN fails both comparisons and comes back unchanged.
  return v < lo ? lo : (v > hi ? hi : v);
}

float ldr_clamp01(float v) {
  return ldr_clamp(v, 0.0f, 1.0f);
}

// Equal bounds give 0 instead of dividing by zero; otherwise 3 between 0 and 4 gives 0.75.
float ldr_ratio(float a, float lo, float hi) {
  return lo == hi ? 0.0f : ldr_clamp01((a - lo) / (hi - lo));
}

float ldr_progress() {
  const LoaderState& l = g_loader;
  int32_t w = l.write;
  // With nothing queued since the start or the last reset, loading counts as complete. This also
  // keeps the division by w below from meeting zero.
  if (w == 0) return 1.0f;
  float a = ldr_ratio(static_cast<float>(l.read), 0.0f, static_cast<float>(w + 1));
  float f = l.file_size == 0
                ? 0.0f
                : ldr_ratio(static_cast<float>(l.bytes_read), 0.0f, static_cast<float>(l.file_size));
  return ldr_clamp01(a + f / static_cast<float>(w));
}

// ---- files ----

bool ldr_is_loaded(const char* name) {
  // True once the registry knows the group, which does not prove that every chunk of the set has
  // been read.
  return name && res_find_group(name) != 0;
}

int ldr_bin_exists(const char* name) {
  FILE* f = ldr_open_bin(name, "rb", nullptr);
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

int ldr_wrap_index(int a, int lo, int hi) {
  // For bounds 0 and 1 the span is 2, so 2 becomes 0 and -1 becomes 1. A span of zero or less
  // returns the value as it is, since the loops below could not end.
  int span = hi + 1 - lo;
  if (span == 1) return lo;
  if (span <= 0) return a;
  while (a < lo) a += span;
  while (a > hi) a -= span;
  return a;
}

FILE* ldr_open_bin(const char* name, const char* mode, int32_t* size_out) {
  if (!name) return nullptr;
  for (int i = 0; i < 2; ++i) {
    // Language 0 searches root 0 and then root 1; language 1 searches them the other way round, so
    // the other root serves as a fallback.
    int root = ldr_wrap_index(i + g_loader.language, 0, 1);
    char path[kLoaderPathSize * 2];
    int n = std::snprintf(path, sizeof path, "%s%s.bin", g_loader.roots[root], name);
    // A path that does not fit is a file that cannot be found.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
    FILE* f = win_fopen(path, mode);
    if (!f) continue;
    if (size_out) {
      // Measures the file by seeking to its end, then rewinds so the caller reads from the first
      // byte. The caller must close the handle.
      std::fseek(f, 0, SEEK_END);
      long end = std::ftell(f);
      std::fseek(f, 0, SEEK_SET);
      *size_out = (end < 0 || end > INT32_MAX) ? 0 : static_cast<int32_t>(end);
    }
    return f;
  }
  return nullptr;
}

bool ldr_file_exists(const char* path) {
  if (!path) return false;
  FILE* f = win_fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

void ldr_dds_name(char* dst, const char* name, size_t dst_size) {
  if (!dst || dst_size == 0) return;
  char base[kLoaderPathSize];
  name_base(base, name);
  int n = std::snprintf(dst, dst_size, "%s.dds", base);
  // A name that does not fit becomes an empty text, which ldr_chunk_tex takes as having no
  // override file.
  if (n < 0 || static_cast<size_t>(n) >= dst_size) dst[0] = '\0';
}

char* ldr_bone_first_name(void* payload, size_t size) {
  auto* p = static_cast<uint8_t*>(payload);
  // The loop below checks no bounds of its own; it relies on this check having accepted the whole
  // command stream.
  if (!mdl_bone_check(p, size)) return nullptr;
  for (size_t at = 0;;) {
    uint32_t cmd = word_at(p, at);
    if (cmd == BONE_END) return nullptr;
    if (cmd == BONE_NODE) {
      uint32_t name = word_at(p, at + 4);
      return name ? reinterpret_cast<char*>(p + name) : nullptr;
    }
    // A matrix command takes 68 bytes, 4 for the command word and 64 for the matrix. A node's
    // length is not needed, because the first node ends the search.
    at += cmd == BONE_MATRIX ? 68 : 4;
  }
}

// ---- chunk handlers ----

bool ldr_chunk_tex(const char* group, uint8_t* payload, size_t size, int32_t parameter) {
  uint32_t offset, bytes;
  const char* name = payload_name(payload, size, 0);
  if (!name || !tex_image_range(payload, size, &offset, &bytes)) return false;
  int mip = (parameter & LDR_PARAM_MIPS) ? 1 : 0;
  char dds[kLoaderPathSize];
  ldr_dds_name(dds, name, sizeof dds);
  // A loose .dds file replaces the image in the chunk. Only root 0 is searched for it, whatever
  // the language.
  std::string override_path = std::string(g_loader.roots[0]) + dds;
  ResourceId id;
  if (dds[0] && ldr_file_exists(override_path.c_str()))
    id = tex_load_file(group, override_path.c_str(), mip);
  else
    id = tex_load_memory(group, name, payload + offset, bytes, mip);
  return id != 0;
}

bool ldr_chunk_crop(const char* group, uint8_t* payload, size_t size, int32_t) {
  if (!crop_valid(payload, size)) return false;
  uint32_t count = word_at(payload, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* rec = payload + 4 + 32 * static_cast<size_t>(i);
    float f[4];
    // A record is 32 bytes: two name offsets, 8 bytes that are not read here, then the four floats
    // at offset 16.
    std::memcpy(f, rec + 16, sizeof f);
    tex_image_create(group, reinterpret_cast<const char*>(payload + word_at(rec, 0)), f[0], f[1], f[2], f[3],
                     reinterpret_cast<const char*>(payload + word_at(rec, 4)));
  }
  return true;
}

namespace {

// The log line of a skipped model: the model chunk's failure sub-code, the
// model's name hash (0 when the name cannot be read) and why.
bool skip_model(const char* name, uint32_t why) {
  // Returning true keeps the dispatcher from treating the skipped model as fatal.
  log_append(static_cast<uint32_t>(LDR_ERR_MDL), name ? name_hash(name) : 0u, why);
  return true;
}

}  // namespace

bool ldr_chunk_mdl(const char* group, uint8_t* payload, size_t size, int32_t parameter) {
  // A model that cannot be built (a payload that does not hold together, a
  // mesh the buffers cannot take, a full pool) is skipped, and the set goes
  // on; the log says which model and why.
  if (!mdl_payload_range(size, 0, 112)) return skip_model(nullptr, LDR_MDL_SKIP_HEADER);
  char* name = payload_name(payload, size, 4);
  if (!name) return skip_model(nullptr, LDR_MDL_SKIP_NAME);
  // Strips the name in place, so the pool and the log's hash both get the stripped form.
  const uint32_t flags = name_strip_flags(name, name);
  // Starts zeroed, because mesh_free_build is called on it even when the build fails.
  MeshDesc desc{};
  const auto param = static_cast<uint32_t>(parameter);
  // A first payload word equal to the limit still takes the indexed builder; only a larger one
  // takes the flat one.
  const MeshDesc* built = word_at(payload, 0) > static_cast<uint32_t>(MESH_MAX_INDEXED_TRIANGLES)
                              ? mesh_build_flat(&desc, group, payload, size, param, flags)
                              : mesh_build_indexed(&desc, group, payload, size, param, flags);
  const ResourceId id = built ? mdl_create(group, name, &desc, flags) : 0;
  // Has to wait until mdl_create has read the description.
  mesh_free_build(&desc);
  // Tested before the id, which is also 0 when nothing was built, so that the log gives the right
  // reason.
  if (!built) return skip_model(name, LDR_MDL_SKIP_STREAMS);
  if (id == 0) return skip_model(name, LDR_MDL_SKIP_REFUSED);
  return true;
}

bool ldr_chunk_bone(const char* group, uint8_t* payload, size_t size, int32_t) {
  // A payload too short to hold a skeleton, or one whose first node has no name, is accepted and
  // registers nothing.
  if (size < 8) return true;
  if (!mdl_bone_check(payload, size)) return false;
  char* name = ldr_bone_first_name(payload, size);
  if (!name) return true;
  name_strip_flags(name, name);
  return mdl_skeleton_register(group, name, payload, size) != 0;
}

bool ldr_chunk_anim(const char* group, uint8_t* payload, size_t size, int32_t) {
  char* name = payload_name(payload, size, 8);
  if (!name) return false;
  name_strip_flags(name, name);
  return mdl_motion_register(group, name, payload, size) != 0;
}

bool ldr_chunk_coll(const char* group, uint8_t* payload, size_t size, int32_t) {
  char* name = payload_name(payload, size, 0);
  if (!name) return false;
  name_strip_flags(name, name);
  return mdl_coll_register(group, name, payload, size) != 0;
}

bool ldr_chunk_hits(const char* group, uint8_t* payload, size_t size, int32_t) {
  const char* name = payload_name(payload, size, 0);
  if (!name) return false;
  // The result is not checked, so only an unreadable name makes this chunk fail.
  mdl_hits_register(group, name, payload, size);
  return true;
}

bool ldr_chunk_camr(const char* group, uint8_t* payload, size_t size, int32_t) {
  // An empty camera chunk is accepted, while one of 1 to 23 bytes is a failure.
  if (size < 1) return true;
  // The header's six words must be there before any of them is read.
  if (!mdl_payload_range(size, 0, 24)) return false;
  const char* name = payload_name(payload, size, 0);
  if (!name) return false;
  return mdl_camera_register(group, name, payload, size) != 0;
}

// ---- texture-list queries ----

int ldr_tlst_group_count() {
  return list_count(g_loader.tlst);
}

// The text belongs to the loader's list and lasts until ldr_shutdown frees it. The queries below
// also count from 0 and give 0 or null for an index outside the list.
const char* ldr_tlst_group_name(int n) {
  const TlstGroup* g = tlst_group(n);
  return g ? g->name : nullptr;
}

int ldr_tlst_texture_count(int n) {
  const TlstGroup* g = tlst_group(n);
  return g ? list_count(g->textures) : 0;
}

int ldr_tlst_crop_count(int n) {
  const TlstGroup* g = tlst_group(n);
  return g ? list_count(g->crops) : 0;
}

const char* ldr_tlst_texture_name(int n, int k) {
  const TlstGroup* g = tlst_group(n);
  const TlstTexture* t = g ? list_nth(g->textures, k) : nullptr;
  // Null can also mean an entry without a file, the kind kGroupTexture passes over.
  return t ? t->file : nullptr;
}

const char* ldr_tlst_crop_name(int n, int k) {
  const TlstGroup* g = tlst_group(n);
  const TlstCrop* c = g ? list_nth(g->crops, k) : nullptr;
  return c ? c->name : nullptr;
}
