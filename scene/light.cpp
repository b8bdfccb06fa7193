/*
 * Manages each view's directional light, fog, shadow lights and mirror plane, all stored in
 * g_engine. Light setters write base, target or flash values, and env_frame_step turns these into
 * the current values that the light getters return, so a light change shows after the next step.
 * Fog setters change the live values at once, while fog fades are moved on by the step. Changes to
 * shadow placement or to the mirror plane mark the view's camera dirty. Setters ignore a view out
 * of range, and getters answer it with zero or null.
 */
#include "scene/light.h"

#include "math/frustum.h"
#include "math/vector.h"
#include "platform/engine.h"
#include "platform/engine_internal.h"
#include "scene/camera.h"

namespace {

// The values index the colours and colours_rgba arrays, and step_light walks indices 0 to 3, so a
// new entry needs both the arrays and those loops widened.
enum LightColour : int { kAmbient = 0, kAmbient2 = 1, kDiffuse = 2, kSpecular = 3 };

const Vector3 kYAxis = {0.0f, 1.0f, 0.0f};

bool view_ok(int view) {
  return view >= 0 && view < ENG_VIEW_COUNT;
}
bool light_ok(int i) {
  return i >= 0 && i < ENG_SHADOW_LIGHTS;
}

void mark_dirty(int view) {
  if (CameraState* c = cam_state(view)) c->dirty = 1;
}

void argb_to_floats(float* dst, uint32_t c) {
  env_vec4_set(dst, eng_argb_red_f(c), eng_argb_green_f(c), eng_argb_blue_f(c), eng_argb_alpha_f(c));
}

Vector3 normalised(const Vector3* v) {
  Vector3 out;
  vec_normalize(&out, v);
  return out;
}

Vector3 normalised_axis(const Vector3* axis) {
  return axis ? normalised(axis) : kYAxis;
}

// Setting a base value cancels a running fade (its total stays).
void set_base_colour(int view, int k, uint32_t argb) {
  if (DirectionalLightState* l = env_light_state(view)) {
    l->base.colours[k] = argb;
    // Direction, axis and colours share one counter, so this ends the fade for all of them:
    // setting the ambient colour during a diffuse fade sends diffuse back to its base at the next
    // step. A running flash is not touched.
    l->fade_counter = 0;
  }
}

// With frames 0 the colour goes straight to base; otherwise base stays as the starting point and
// target is the goal. The fade carries direction, axis and all four colours toward target, not
// just the one named, so call env_light_base_to_target first if the others should hold still. A
// second fade starts from base again, not from the value now showing.
void fade_colour(int view, int k, uint32_t argb, int frames) {
  DirectionalLightState* l = env_light_state(view);
  if (!l) return;
  if (frames == 0) {
    l->base.colours[k] = argb;
  } else {
    l->target.colours[k] = argb;
  }
  l->fade_counter = l->fade_total = frames;
}

// field picks the vector, direction or axis. The rules and the counter are those of fade_colour,
// so a vector fade and a colour fade started together both run for the length given last.
void fade_vector(int view, Vector3 LightValues::*field, const Vector3& value, int frames) {
  DirectionalLightState* l = env_light_state(view);
  if (!l) return;
  if (frames == 0) {
    l->base.*field = value;
  } else {
    l->target.*field = value;
  }
  l->fade_counter = l->fade_total = frames;
}

// A flash shows the whole flash set, not only the colour named here, so the other values should be
// prepared beforehand, for instance with env_light_base_to_flash. frames is the number of steps it
// shows.
void flash_colour(int view, int k, uint32_t argb, int frames) {
  if (DirectionalLightState* l = env_light_state(view)) {
    l->flash.colours[k] = argb;
    l->flash_counter = frames;
  }
}

uint32_t current_colour(int view, int k) {
  const DirectionalLightState* l = env_light_state(view);
  return l ? l->current.colours[k] : 0;
}

float* current_rgba(int view, int k) {
  DirectionalLightState* l = env_light_state(view);
  return l ? l->colours_rgba[k] : nullptr;
}

// A fog fade names one value, but the three share one counter. Every fade
// call starts all three from where they stand now, and a fade started with
// none running keeps the unnamed values where they are, so a second fade
// never makes another value jump back to an old starting point.
FogState* begin_fog_fade(int view, int frames) {
  FogState* f = env_fog_state(view);
  if (!f) return nullptr;
  if (f->fade_counter <= 0) {
    f->to_start = f->start;
    f->to_end = f->end;
    f->to_colour = f->colour;
  }
  f->from_start = f->start;
  f->from_end = f->end;
  f->from_colour = f->colour;
  f->fade_counter = f->fade_total = frames;
  return f;
}

// The offset is drawn before the amplitude decays: from 2 with decay 0.5, three frames draw within
// 2, 1 and 0.5 of zero. The step after the last one puts the offset back to zero.
void step_shake(CameraShake& s) {
  if (s.frames >= 1) {
    s.offset_x = eng_random_range(-s.amplitude_x, s.amplitude_x);
    s.offset_y = eng_random_range(-s.amplitude_y, s.amplitude_y);
    s.amplitude_x *= s.decay;
    s.amplitude_y *= s.decay;
    --s.frames;
  } else {
    s.offset_x = 0.0f;
    s.offset_y = 0.0f;
  }
}

// A straight blend of unit vectors comes out short: halfway between (1, 0, 0) and (0, 1, 0) is
// (0.5, 0.5, 0), length about 0.71, which normalising brings back to 1.
void lerp_unit(Vector3* out, const Vector3* a, const Vector3* b, float t) {
  Vector3 v;
  vec_lerp(&v, a, b, t);
  vec_normalize(out, &v);
}

void step_light(DirectionalLightState& l) {
  // A flash goes before a fade. The fade counter stands still until the flash is over, so the fade
  // then resumes where it was.
  if (l.flash_counter > 0) {
    --l.flash_counter;
    l.current = l.flash;
  } else if (l.fade_counter > 0) {
    --l.fade_counter;
    // The counter drops before use, so a fade of 4 blends at 3, 2 and 1 and lands exactly on
    // target at the fourth step. Base takes the target too; otherwise the next step would fall
    // back to the old value.
    if (l.fade_counter == 0) {
      l.base = l.target;
      l.current = l.base;
    } else {
      const float t =
          eng_fade_progress(static_cast<float>(l.fade_counter), static_cast<float>(l.fade_total), 1.0f);
      lerp_unit(&l.current.direction, &l.base.direction, &l.target.direction, t);
      lerp_unit(&l.current.axis, &l.base.axis, &l.target.axis, t);
      for (int k = 0; k < 4; ++k)
        l.current.colours[k] = eng_argb_lerp(l.base.colours[k], l.target.colours[k], t);
    }
  } else {
    l.current = l.base;
  }
  for (int k = 0; k < 4; ++k) argb_to_floats(l.colours_rgba[k], l.current.colours[k]);
}

void step_fog(FogState& f) {
  // With no fade running nothing is written, so the fog setters have to update the live values and
  // the float colour themselves.
  if (f.fade_counter <= 0) return;
  // Unlike in step_light, the counter drops at the end, so the exact landing is at 1: a fade of 4
  // blends at 4, 3 and 2, then copies the targets.
  if (f.fade_counter == 1) {
    f.start = f.to_start;
    f.end = f.to_end;
    f.colour = f.to_colour;
  } else {
    const float t =
        eng_fade_progress(static_cast<float>(f.fade_counter), static_cast<float>(f.fade_total), 1.0f);
    f.start = eng_lerp(f.from_start, f.to_start, t);
    f.end = eng_lerp(f.from_end, f.to_end, t);
    f.colour = eng_argb_lerp(f.from_colour, f.to_colour, t);
  }
  argb_to_floats(f.colour_rgba, f.colour);
  --f.fade_counter;
}

// Used by the setters for direction, fit, follow, position and projection. Colour, bias and the
// enabled flag go through env_shadow_state and leave the camera unmarked. A bad index marks
// nothing.
ShadowLight* dirty_shadow(int view, int i) {
  ShadowLight* s = env_shadow_state(view, i);
  if (s) mark_dirty(view);
  return s;
}

}  // namespace

DirectionalLightState* env_light_state(int view) {
  return view_ok(view) ? &g_engine.lights[view] : nullptr;
}

FogState* env_fog_state(int view) {
  return view_ok(view) ? &g_engine.cameras[view].fog : nullptr;
}

ShadowLight* env_shadow_state(int view, int i) {
  return view_ok(view) && light_ok(i) ? &g_engine.shadow_lights[view][i] : nullptr;
}

MirrorPlane* env_mirror_state(int view) {
  return view_ok(view) ? &g_engine.mirrors[view] : nullptr;
}

void env_frame_step(int view) {
  if (!view_ok(view)) return;
  step_shake(g_engine.cameras[view].shake);
  step_light(g_engine.lights[view]);
  step_fog(g_engine.cameras[view].fog);
  int count = 0;
  // The count is refreshed here, so env_shadow_count reflects an env_shadow_enable call after the
  // next step. Any non-zero flag counts as one light.
  for (int i = 0; i < ENG_SHADOW_LIGHTS; ++i) count += g_engine.shadow_lights[view][i].enabled != 0;
  g_engine.shadow_light_count[view] = count;
}

void env_defaults(int view) {
  if (!view_ok(view)) return;
  const Vector3 light_dir = {1.0f, -1.0f, 1.0f};
  env_set_light_dir(view, &light_dir);
  env_set_light_axis(view, &kYAxis);
  env_set_ambient(view, 0xFF646478u);
  env_set_ambient2(view, 0xFF646450u);
  env_set_diffuse(view, 0xFFFFFFFFu);
  env_set_specular(view, 0xFFFFFFFFu);
  // These copies must follow the base setters above, or target and flash would keep older values.
  // current is filled by the next env_frame_step.
  env_light_base_to_target(view);
  env_light_base_to_flash(view);

  env_fog_enable(view, 0);
  env_set_fog_start(view, 0.0f);
  env_set_fog_end(view, 100.0f);
  env_set_fog_colour(view, 0xFFFFFFFFu);

  env_depth2_enable(view, 0);
  env_set_depth2_start(view, 0.0f);
  env_set_depth2_end(view, 0.0f);

  const Vector3 origin = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < ENG_SHADOW_LIGHTS; ++i) {
    env_shadow_enable(view, i, 0);
    env_set_shadow_dir(view, i, &light_dir);
    env_set_shadow_colour(view, i, 0x8C323232u);
    env_set_shadow_fit(view, i, 30.0f, 4.8f, 5.0f);
    env_set_shadow_follow(view, i, 1);
    env_set_shadow_pos(view, i, &origin);
    env_set_shadow_bias(view, i, 0.008f);
  }

  env_mirror_enable(view, 0);
  const Vector3 mirror_point = {0.0f, 0.1f, 0.0f};
  // The null normal selects +Y, so the default mirror is the level plane y = 0.1.
  env_set_mirror_plane(view, &mirror_point, nullptr);
}

// -------------------------------------------------------- directional light

void env_set_light_dir(int view, const Vector3* direction) {
  DirectionalLightState* l = env_light_state(view);
  if (!l || !direction) return;
  l->base.direction = normalised(direction);
  l->fade_counter = 0;
}

void env_set_ambient(int view, uint32_t argb) {
  set_base_colour(view, kAmbient, argb);
}
void env_set_ambient2(int view, uint32_t argb) {
  set_base_colour(view, kAmbient2, argb);
}
void env_set_diffuse(int view, uint32_t argb) {
  set_base_colour(view, kDiffuse, argb);
}
void env_set_specular(int view, uint32_t argb) {
  set_base_colour(view, kSpecular, argb);
}

void env_set_light_axis(int view, const Vector3* axis) {
  DirectionalLightState* l = env_light_state(view);
  if (!l) return;
  // Null selects the Y axis here, whereas a null direction in env_set_light_dir leaves the light
  // unchanged.
  l->base.axis = normalised_axis(axis);
  l->fade_counter = 0;
}

void env_fade_light_dir(int view, const Vector3* direction, int frames) {
  if (direction) fade_vector(view, &LightValues::direction, normalised(direction), frames);
}

void env_fade_ambient(int view, uint32_t argb, int frames) {
  fade_colour(view, kAmbient, argb, frames);
}
void env_fade_ambient2(int view, uint32_t argb, int frames) {
  fade_colour(view, kAmbient2, argb, frames);
}
void env_fade_diffuse(int view, uint32_t argb, int frames) {
  fade_colour(view, kDiffuse, argb, frames);
}
void env_fade_specular(int view, uint32_t argb, int frames) {
  fade_colour(view, kSpecular, argb, frames);
}

void env_fade_light_axis(int view, const Vector3* axis, int frames) {
  fade_vector(view, &LightValues::axis, normalised_axis(axis), frames);
}

void env_light_base_to_target(int view) {
  if (DirectionalLightState* l = env_light_state(view)) l->target = l->base;
}

void env_flash_light_dir(int view, const Vector3* direction, int frames) {
  DirectionalLightState* l = env_light_state(view);
  if (!l || !direction) return;
  l->flash.direction = normalised(direction);
  l->flash_counter = frames;
}

void env_flash_ambient(int view, uint32_t argb, int frames) {
  flash_colour(view, kAmbient, argb, frames);
}
void env_flash_ambient2(int view, uint32_t argb, int frames) {
  flash_colour(view, kAmbient2, argb, frames);
}
void env_flash_diffuse(int view, uint32_t argb, int frames) {
  flash_colour(view, kDiffuse, argb, frames);
}
void env_flash_specular(int view, uint32_t argb, int frames) {
  flash_colour(view, kSpecular, argb, frames);
}

void env_flash_light_axis(int view, const Vector3* axis) {
  DirectionalLightState* l = env_light_state(view);
  if (!l) return;
  l->flash.axis = normalised_axis(axis);
  // Storing the axis also ends a running flash, as there is no frame count here. Set the axis
  // first, then start the flash with a direction or colour call.
  l->flash_counter = 0;
}

void env_light_base_to_flash(int view) {
  if (DirectionalLightState* l = env_light_state(view)) l->flash = l->base;
}

// Points at the current value; anything written through it lasts until the next step, which
// rebuilds current.
Vector3* env_light_dir(int view) {
  DirectionalLightState* l = env_light_state(view);
  return l ? &l->current.direction : nullptr;
}

Vector3* env_light_axis(int view) {
  DirectionalLightState* l = env_light_state(view);
  return l ? &l->current.axis : nullptr;
}

uint32_t env_ambient(int view) {
  return current_colour(view, kAmbient);
}
uint32_t env_ambient2(int view) {
  return current_colour(view, kAmbient2);
}
uint32_t env_diffuse(int view) {
  return current_colour(view, kDiffuse);
}
uint32_t env_specular(int view) {
  return current_colour(view, kSpecular);
}
float* env_ambient_rgba(int view) {
  return current_rgba(view, kAmbient);
}
float* env_ambient2_rgba(int view) {
  return current_rgba(view, kAmbient2);
}
float* env_diffuse_rgba(int view) {
  return current_rgba(view, kDiffuse);
}
float* env_specular_rgba(int view) {
  return current_rgba(view, kSpecular);
}

// ---------------------------------------------------------------------- fog

void env_fog_enable(int view, int flag) {
  if (FogState* f = env_fog_state(view)) {
    f->enabled = flag;
    // Switching fog on or off stops a fade where it stands and keeps the in-between values.
    f->fade_counter = 0;
  }
}

void env_set_fog_start(int view, float value) {
  if (FogState* f = env_fog_state(view)) {
    // All three copies are set and the shared counter is cleared, so a running fade of the end or
    // the colour also stops at its present value.
    f->start = f->from_start = f->to_start = value;
    f->fade_counter = 0;
  }
}

void env_set_fog_end(int view, float value) {
  if (FogState* f = env_fog_state(view)) {
    f->end = f->from_end = f->to_end = value;
    f->fade_counter = 0;
  }
}

void env_set_fog_colour(int view, uint32_t argb) {
  if (FogState* f = env_fog_state(view)) {
    f->colour = f->from_colour = f->to_colour = argb;
    argb_to_floats(f->colour_rgba, argb);
    f->fade_counter = 0;
  }
}

void env_fade_fog_start(int view, float value, int frames) {
  // The target is written after begin_fog_fade, which may just have reset it to the present value;
  // the other way round the new goal would be lost.
  if (FogState* f = begin_fog_fade(view, frames)) f->to_start = value;
}

void env_fade_fog_end(int view, float value, int frames) {
  if (FogState* f = begin_fog_fade(view, frames)) f->to_end = value;
}

void env_fade_fog_colour(int view, uint32_t argb, int frames) {
  if (FogState* f = begin_fog_fade(view, frames)) f->to_colour = argb;
}

int env_fog_enabled(int view) {
  return view_ok(view) ? g_engine.cameras[view].fog.enabled : 0;
}
float env_fog_start(int view) {
  return view_ok(view) ? g_engine.cameras[view].fog.start : 0.0f;
}
float env_fog_end(int view) {
  return view_ok(view) ? g_engine.cameras[view].fog.end : 0.0f;
}
uint32_t env_fog_colour(int view) {
  return view_ok(view) ? g_engine.cameras[view].fog.colour : 0;
}
float* env_fog_rgba(int view) {
  return view_ok(view) ? g_engine.cameras[view].fog.colour_rgba : nullptr;
}

void env_depth2_enable(int view, int flag) {
  if (FogState* f = env_fog_state(view)) f->depth2_enabled = flag;
}
void env_set_depth2_start(int view, float value) {
  if (FogState* f = env_fog_state(view)) f->depth2_start = value;
}
void env_set_depth2_end(int view, float value) {
  if (FogState* f = env_fog_state(view)) f->depth2_end = value;
}
int env_depth2_enabled(int view) {
  return view_ok(view) ? g_engine.cameras[view].fog.depth2_enabled : 0;
}
float env_depth2_start(int view) {
  return view_ok(view) ? g_engine.cameras[view].fog.depth2_start : 0.0f;
}
float env_depth2_end(int view) {
  return view_ok(view) ? g_engine.cameras[view].fog.depth2_end : 0.0f;
}

// ------------------------------------------------------------ shadow lights

void env_shadow_enable(int view, int i, int flag) {
  if (ShadowLight* s = env_shadow_state(view, i)) s->enabled = flag;
}

void env_set_shadow_dir(int view, int i, const Vector3* direction) {
  // Checked before dirty_shadow, so a null direction does not mark the camera.
  if (!direction) return;
  if (ShadowLight* s = dirty_shadow(view, i)) s->direction = normalised(direction);
}

void env_set_shadow_colour(int view, int i, uint32_t argb) {
  if (ShadowLight* s = env_shadow_state(view, i)) {
    s->colour = argb;
    // env_frame_step does not convert shadow colours, so the float copy is made together with the
    // packed one.
    argb_to_floats(s->colour_rgba, argb);
  }
}

void env_set_shadow_fit(int view, int i, float distance, float focus, float radius) {
  if (ShadowLight* s = dirty_shadow(view, i)) {
    s->distance = distance;
    s->focus = focus;
    s->radius = radius;
  }
}

void env_set_shadow_follow(int view, int i, int flag) {
  if (ShadowLight* s = dirty_shadow(view, i)) s->follow = flag;
}

void env_set_shadow_pos(int view, int i, const Vector3* position) {
  if (!position) return;
  if (ShadowLight* s = dirty_shadow(view, i)) s->position = *position;
}

void env_set_shadow_proj(int view, int i, float fov, float near_clip, float far_clip) {
  if (ShadowLight* s = dirty_shadow(view, i)) {
    s->fov = fov;
    s->near_clip = near_clip;
    s->far_clip = far_clip;
  }
}

void env_set_shadow_bias(int view, int i, float bias) {
  if (ShadowLight* s = env_shadow_state(view, i)) s->bias = bias;
}

int env_shadow_enabled(int view, int i) {
  const ShadowLight* s = env_shadow_state(view, i);
  return s ? s->enabled : 0;
}
uint32_t env_shadow_colour(int view, int i) {
  const ShadowLight* s = env_shadow_state(view, i);
  return s ? s->colour : 0;
}
float env_shadow_distance(int view, int i) {
  const ShadowLight* s = env_shadow_state(view, i);
  return s ? s->distance : 0.0f;
}
float env_shadow_focus(int view, int i) {
  const ShadowLight* s = env_shadow_state(view, i);
  return s ? s->focus : 0.0f;
}
float env_shadow_radius(int view, int i) {
  const ShadowLight* s = env_shadow_state(view, i);
  return s ? s->radius : 0.0f;
}
int env_shadow_follow(int view, int i) {
  const ShadowLight* s = env_shadow_state(view, i);
  return s ? s->follow : 0;
}
float env_shadow_bias(int view, int i) {
  const ShadowLight* s = env_shadow_state(view, i);
  return s ? s->bias : 0.0f;
}
// Writing through the pointer neither normalises the direction nor marks the camera dirty;
// env_set_shadow_dir does both.
Vector3* env_shadow_dir(int view, int i) {
  ShadowLight* s = env_shadow_state(view, i);
  return s ? &s->direction : nullptr;
}
Vector3* env_shadow_pos(int view, int i) {
  ShadowLight* s = env_shadow_state(view, i);
  return s ? &s->position : nullptr;
}
float* env_shadow_rgba(int view, int i) {
  ShadowLight* s = env_shadow_state(view, i);
  return s ? s->colour_rgba : nullptr;
}

float env_shadow_near(int view, int i) {
  const ShadowLight* s = env_shadow_state(view, i);
  if (!s) return 0.0f;
  // The clip distance is read after cam_update, so that a value the update writes to this light is
  // the one returned.
  cam_update(view);
  return s->near_clip;
}

float env_shadow_far(int view, int i) {
  const ShadowLight* s = env_shadow_state(view, i);
  if (!s) return 0.0f;
  cam_update(view);
  return s->far_clip;
}

void env_set_current_shadow(int index) {
  // One index serves all views, and an index out of range leaves the earlier choice in place.
  if (light_ok(index)) g_engine.current_shadow_light = index;
}

int env_current_shadow() {
  return g_engine.current_shadow_light;
}

int env_shadow_count(int view) {
  return view_ok(view) ? g_engine.shadow_light_count[view] : 0;
}

// ------------------------------------------------------------- mirror plane

void env_mirror_enable(int view, int flag) {
  if (MirrorPlane* m = env_mirror_state(view)) m->enabled = flag;
}

void env_set_mirror_plane(int view, const Vector3* point, const Vector3* normal) {
  MirrorPlane* m = env_mirror_state(view);
  if (!m) return;
  m->point = point ? *point : Vector3{0.0f, 0.0f, 0.0f};
  m->normal = normal ? normalised(normal) : kYAxis;
  // The plane is built from the stored point and unit normal, so changes written through
  // env_mirror_point or env_mirror_normal do not reach it; pass new values to this function
  // instead.
  plane_from_point_normal(&m->plane, &m->point, &m->normal);
  mark_dirty(view);
}

int env_mirror_enabled(int view) {
  return view_ok(view) ? g_engine.mirrors[view].enabled : 0;
}
Plane* env_mirror_plane(int view) {
  return view_ok(view) ? &g_engine.mirrors[view].plane : nullptr;
}
Vector3* env_mirror_point(int view) {
  return view_ok(view) ? &g_engine.mirrors[view].point : nullptr;
}
Vector3* env_mirror_normal(int view) {
  return view_ok(view) ? &g_engine.mirrors[view].normal : nullptr;
}

float* env_vec4_set(float* dst, float a, float b, float c, float d) {
  dst[0] = a;
  dst[1] = b;
  dst[2] = c;
  dst[3] = d;
  return dst;
}
