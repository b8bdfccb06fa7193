#pragma once
// The sample character "T" and a sample stage, made with the packer's own
// chunk writers and fed through the loader's chunk handlers (the registry
// must have room for models, skeletons, motions and collision meshes, and
// the device must be up for the models).
//
// Character (group "T", motions in group "Tme"): skeleton "B1" of nodes
// B1 (origin) > Bd (0, 1, 0) > Bh (0, 1, 0); the skinned body "Tdy" (a
// 1 x 2 x 1 box over the origin, coloured kBodyColour) with a bone table;
// the companion model "s0" (a 0.5 cube, kAttachmentColour); motions "walk"
// (40 frames, Bd slides from x = -2 by 0.1 per frame at height 1) and "lift"
// (20 frames, Bd rises from 1 by 0.05 per frame), their keys moving the node
// from its place in the skeleton; collision meshes "CM_Bd"
// and "CM_Bh" (unit floor squares at each node); the companion models
// "Tdy_swnod" (a unit cube at (0, 3, 0)) and "Tdy_lnd" (one at (0, 0, 5)) and
// the motion "Tdy_pad" in group "T".
//
// Stage (group "stg", set "town_s", wall "town_wall"): skeleton "town_s" of
// nodes town_s > floor, glass_ad, rock_nd, lamp1; models floor (a 10 x 1 x 10
// slab whose top is at y = kFloorY, kFloorColour), glass_ad (a cube at
// (3, 0, 0), kGlassColour), rock_nd (a cube at (-3, 0, 0), kRockColour),
// lamp1 (a 0.5 cube at (0, 2.5, 0), kLampColour); the set's collision mesh
// "town_s" (the slab's top) and the wall "town_wall" (the plane z = 2 facing
// -z over x, y in [-5, 5]).
#include <cstdint>

namespace fixture {

constexpr uint32_t kBodyColour = 0xFF2040C0u;
constexpr uint32_t kAttachmentColour = 0xFFE0E020u;
constexpr uint32_t kFloorColour = 0xFF208020u;
constexpr uint32_t kGlassColour = 0xC0FF4040u;
constexpr uint32_t kRockColour = 0xFFFF0000u;
constexpr uint32_t kLampColour = 0xFFFFFFFFu;
constexpr float kFloorY = -2.0f;
constexpr float kWallZ = 2.0f;

// Both answer whether every chunk was registered.
bool load_character_set();
bool load_stage_set();

}  // namespace fixture
