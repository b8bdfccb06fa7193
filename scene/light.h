#pragma once
// View lights, fog, shadow lights and mirror plane: the lighting environment
// of each view. Setters write the resting values; the engine frame advances
// the fades and flashes once per frame (env_frame_step). View and
// shadow-light indices outside 0..1 are ignored by setters and answer null
// or 0.
// Prefixes: env_.
#include <cstdint>

#include "math/types.h"
#include "scene/view_state.h"

DirectionalLightState* env_light_state(int view);
FogState* env_fog_state(int view);
ShadowLight* env_shadow_state(int view, int i);
MirrorPlane* env_mirror_state(int view);

// The engine frame's advance of one view: camera shake, directional-light
// flash and fade, fog fade, and the count of enabled shadow lights.
void env_frame_step(int view);

// Defaults of one view's light, fog, depth range, shadow lights and mirror.
void env_defaults(int view);

// Directional light.
void env_set_light_dir(int view, const Vector3* direction);
void env_set_ambient(int view, uint32_t argb);
void env_set_ambient2(int view, uint32_t argb);
void env_set_diffuse(int view, uint32_t argb);
void env_set_specular(int view, uint32_t argb);
void env_set_light_axis(int view, const Vector3* axis);
void env_fade_light_dir(int view, const Vector3* direction, int frames);
void env_fade_ambient(int view, uint32_t argb, int frames);
void env_fade_ambient2(int view, uint32_t argb, int frames);
void env_fade_diffuse(int view, uint32_t argb, int frames);
void env_fade_specular(int view, uint32_t argb, int frames);
void env_fade_light_axis(int view, const Vector3* axis, int frames);
void env_light_base_to_target(int view);
void env_flash_light_dir(int view, const Vector3* direction, int frames);
void env_flash_ambient(int view, uint32_t argb, int frames);
void env_flash_ambient2(int view, uint32_t argb, int frames);
void env_flash_diffuse(int view, uint32_t argb, int frames);
void env_flash_specular(int view, uint32_t argb, int frames);
void env_flash_light_axis(int view, const Vector3* axis);
void env_light_base_to_flash(int view);
Vector3* env_light_dir(int view);
Vector3* env_light_axis(int view);
uint32_t env_ambient(int view);
uint32_t env_ambient2(int view);
uint32_t env_diffuse(int view);
uint32_t env_specular(int view);
float* env_ambient_rgba(int view);
float* env_ambient2_rgba(int view);
float* env_diffuse_rgba(int view);
float* env_specular_rgba(int view);

// Fog and second depth range.
void env_fog_enable(int view, int flag);
void env_set_fog_start(int view, float value);
void env_set_fog_end(int view, float value);
void env_set_fog_colour(int view, uint32_t argb);
void env_fade_fog_start(int view, float value, int frames);
void env_fade_fog_end(int view, float value, int frames);
void env_fade_fog_colour(int view, uint32_t argb, int frames);
int env_fog_enabled(int view);
float env_fog_start(int view);
float env_fog_end(int view);
uint32_t env_fog_colour(int view);
float* env_fog_rgba(int view);
void env_depth2_enable(int view, int flag);
void env_set_depth2_start(int view, float value);
void env_set_depth2_end(int view, float value);
int env_depth2_enabled(int view);
float env_depth2_start(int view);
float env_depth2_end(int view);

// Shadow lights.
void env_shadow_enable(int view, int i, int flag);
void env_set_shadow_dir(int view, int i, const Vector3* direction);
void env_set_shadow_colour(int view, int i, uint32_t argb);
void env_set_shadow_fit(int view, int i, float distance, float focus, float radius);
void env_set_shadow_follow(int view, int i, int flag);
void env_set_shadow_pos(int view, int i, const Vector3* position);
void env_set_shadow_proj(int view, int i, float fov, float near_clip, float far_clip);
void env_set_shadow_bias(int view, int i, float bias);
int env_shadow_enabled(int view, int i);
uint32_t env_shadow_colour(int view, int i);
float env_shadow_distance(int view, int i);
float env_shadow_focus(int view, int i);
float env_shadow_radius(int view, int i);
int env_shadow_follow(int view, int i);
float env_shadow_bias(int view, int i);
Vector3* env_shadow_dir(int view, int i);
Vector3* env_shadow_pos(int view, int i);
float* env_shadow_rgba(int view, int i);
float env_shadow_near(int view, int i);
float env_shadow_far(int view, int i);
void env_set_current_shadow(int index);
int env_current_shadow();
int env_shadow_count(int view);

// Mirror plane.
void env_mirror_enable(int view, int flag);
void env_set_mirror_plane(int view, const Vector3* point, const Vector3* normal);
int env_mirror_enabled(int view);
Plane* env_mirror_plane(int view);
Vector3* env_mirror_point(int view);
Vector3* env_mirror_normal(int view);

float* env_vec4_set(float* dst, float a, float b, float c, float d);
