#pragma once
// Resource-set files and the incremental loader: a 128-entry queue of set
// names worked through one chunk, texture or crop per step. Every entry a set
// creates belongs to the resource group named after the set's base name.
// Any error in a queued set ends the program through err_fatal (code 1,
// detail 0, the sub-codes below).
// Prefixes: ldr_ (also in texture_list.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "resources/texture_list.h"

constexpr int32_t kLoaderQueueSize = 128;
constexpr int32_t kLoaderNameSize = 64;
constexpr int32_t kLoaderPathSize = 256;

// Queued set kinds.
enum : int32_t { LDR_KIND_BIN = 0, LDR_KIND_TLST = 1 };

// Bits of a queued set's parameter word.
enum : int32_t { LDR_PARAM_SMOOTH_NORMALS = 1, LDR_PARAM_MIPS = 2 };

// Fatal sub-codes of a queued set.
enum : int32_t {
  LDR_ERR_KIND = 0,
  LDR_ERR_MISSING = 1,
  LDR_ERR_SHORT_HEADER = 2,
  LDR_ERR_SHORT_PAYLOAD = 3,
  LDR_ERR_MDL_VERSION = 4,
  LDR_ERR_MDL = 5,
  LDR_ERR_BONE_VERSION = 6,
  LDR_ERR_BONE = 7,
  LDR_ERR_ANIM_VERSION = 8,
  LDR_ERR_ANIM = 9,
  LDR_ERR_COLL_VERSION = 10,
  LDR_ERR_COLL = 11,
  LDR_ERR_TEX_VERSION = 12,
  LDR_ERR_TEX = 13,
  LDR_ERR_CROP_VERSION = 14,
  LDR_ERR_CROP = 15,
  LDR_ERR_SHIT_VERSION = 16,
  LDR_ERR_SHIT = 17,
  LDR_ERR_CAMR_VERSION = 18,
  LDR_ERR_CAMR = 19,
  LDR_ERR_TAG = 20,
  LDR_ERR_TLST_GROUP = 21,
  LDR_ERR_STATE = 22,
};

// Why a model chunk was skipped: the third word of its log line (the first is
// LDR_ERR_MDL, the second the model's name hash, 0 without a readable name).
enum : uint32_t {
  LDR_MDL_SKIP_HEADER = 1,   // shorter than its header
  LDR_MDL_SKIP_NAME = 2,     // the name lies outside the payload or has no end
  LDR_MDL_SKIP_STREAMS = 3,  // the streams, index lists or materials do not hold together
  LDR_MDL_SKIP_REFUSED = 4,  // built, but the mesh buffers or the model pools refused it
};

// The 12-byte head of every chunk.
struct ChunkHeader {
  uint32_t tag;  // scrambled in the file
  uint32_t version;
  uint32_t size;
};

// Chunk tags as little-endian words of their four characters.
constexpr uint32_t LDR_TAG_MDL = 0x204C444D;
constexpr uint32_t LDR_TAG_BONE = 0x454E4F42;
constexpr uint32_t LDR_TAG_ANIM = 0x4D494E41;
constexpr uint32_t LDR_TAG_COLL = 0x4C4C4F43;
constexpr uint32_t LDR_TAG_TEX = 0x20584554;
constexpr uint32_t LDR_TAG_CROP = 0x504F5243;
constexpr uint32_t LDR_TAG_SHIT = 0x54494853;
constexpr uint32_t LDR_TAG_CAMR = 0x524D4143;

// The data key built from the build's four-character constant.
uint32_t ldr_data_key();

int ldr_init();
void ldr_shutdown();
void ldr_reset();

void ldr_set_root(const char* text, int index);
const char* ldr_root(int index);
void ldr_set_texture_dir(const char* text);
const char* ldr_texture_dir();
void ldr_read_language();
void ldr_set_language(int flag);

int ldr_queue(const char* name, int32_t parameter);
int ldr_queue_list(const char* const* names, int n, int32_t parameter);
int ldr_step();
int ldr_run_machine();
int ldr_run_for(float percent);

float ldr_progress();
float ldr_ratio(float a, float lo, float hi);
float ldr_clamp01(float v);
float ldr_clamp(float v, float lo, float hi);

bool ldr_is_loaded(const char* name);
int ldr_bin_exists(const char* name);
FILE* ldr_open_bin(const char* name, const char* mode, int32_t* size_out);
int ldr_wrap_index(int a, int lo, int hi);
bool ldr_file_exists(const char* path);
// The name's base name with ".dds" appended, bounded by dst_size.
void ldr_dds_name(char* dst, const char* name, size_t dst_size);
// The name of the BONE program's first NODE; null when it is unnamed, when END
// comes first, or when the program is malformed.
char* ldr_bone_first_name(void* payload, size_t size);

// Chunk handlers: (group, payload, payload size, parameter) -> success.
bool ldr_chunk_tex(const char* group, uint8_t* payload, size_t size, int32_t parameter);
bool ldr_chunk_crop(const char* group, uint8_t* payload, size_t size, int32_t parameter);
bool ldr_chunk_mdl(const char* group, uint8_t* payload, size_t size, int32_t parameter);
bool ldr_chunk_bone(const char* group, uint8_t* payload, size_t size, int32_t parameter);
bool ldr_chunk_anim(const char* group, uint8_t* payload, size_t size, int32_t parameter);
bool ldr_chunk_coll(const char* group, uint8_t* payload, size_t size, int32_t parameter);
bool ldr_chunk_hits(const char* group, uint8_t* payload, size_t size, int32_t parameter);
bool ldr_chunk_camr(const char* group, uint8_t* payload, size_t size, int32_t parameter);

// Queries over the texture list the loader read.
int ldr_tlst_group_count();
const char* ldr_tlst_group_name(int n);
int ldr_tlst_texture_count(int n);
int ldr_tlst_crop_count(int n);
const char* ldr_tlst_texture_name(int n, int k);
const char* ldr_tlst_crop_name(int n, int k);
