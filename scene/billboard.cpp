/*
 * Draws sprites, beams and free quads as textured, vertex-coloured quads built on the CPU in world
 * space. bb_register_type hooks bb_attach, which fills in a new object's defaults, and
 * bb_draw_batch into the object system. The draw culls a run of objects, sorts the survivors far
 * to near, writes four vertices for each into a shared array, and flushes that array whenever the
 * next object needs another state or the array is full. The bounds and the vertex writers share
 * the quad placement helper, so culling and drawing agree on where a quad is. g_bb_state holds the
 * class id and the counters, which add up over batches until bb_reset_counters.
 */
#include "scene/billboard.h"

#include <cstring>

#include "compat/d3d9/d3d9.h"
#include "math/matrix.h"
#include "math/scalar.h"
#include "math/vec3.h"
#include "math/vector.h"
#include "platform/engine.h"
#include "render/display.h"
#include "render/shader.h"
#include "render/states.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "resources/registry.h"
#include "resources/texture_pool.h"
#include "scene/billboard_internal.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/model3d.h"
#include "scene/model_draw.h"
#include "scene/object.h"

namespace {

BillboardState g_bb_state;

constexpr int kFilterLinear = 1;
// Replaces the blend index of every billboard while the premultiplied mode is on.
constexpr int kPremultipliedBlend = 7;
// Despite the name it also serves as the threshold for a sprite's depth offset.
constexpr float kAngleEpsilon = 0.00001f;
// A normal with this size on all three axes has length 1, so the light's dot product needs no
// further scaling.
constexpr float kShadeNormal = 0.57735026f;  // 1 / sqrt(3)
constexpr uint32_t kWhite = 0xFFFFFFFFu;

BillboardBody* body(ObjectRec* obj) {
  return obj_body<BillboardBody>(obj);
}
// An offset in the camera plane, turned into world space: x along the
// camera's right axis, y along its up axis.
Vector3 camera_plane(const Matrix4& camera, float x, float y) {
  // Rows 0 and 1 of the camera matrix are its right and up axes in world space. Row 3, its
  // position, is left out because the result is an offset to add to a point.
  return Vector3{x * camera.m[0][0] + y * camera.m[1][0], x * camera.m[0][1] + y * camera.m[1][1],
                 x * camera.m[0][2] + y * camera.m[1][2]};
}

// The unit screen direction from s to e (x and y), (1, 0) when they coincide.
void screen_direction(const Vector3& s, const Vector3& e, float* dx, float* dy) {
  float x = e.x - s.x;
  float y = e.y - s.y;
  const float len_sq = x * x + y * y;
  // A beam seen end on projects to a single point; dividing by that zero length would put NaN into
  // all four corners.
  if (len_sq > 0.0f) {
    const float len = math_sqrtf(len_sq);
    x /= len;
    y /= len;
  } else {
    x = 1.0f;
    y = 0.0f;
  }
  *dx = x;
  *dy = y;
}

// Exact comparison is enough here: a scale that is merely close to 1 just goes through the
// multiplication.
bool unit_scale(const Vector3& s) {
  return s.x == 1.0f && s.y == 1.0f && s.z == 1.0f;
}

}  // namespace

// The beam's four world corners: start A, end A, start B, end B. The strip
// keeps its flat side to the camera, its direction taken on the screen.
void bb_beam_corners(const BillboardBeam& b, const Matrix4& view_proj, const Matrix4& camera,
                     Vector3 out[4]) {
  Vector3 s;
  Vector3 e;
  mtx_project_point(&s, &view_proj, &b.start);
  mtx_project_point(&e, &view_proj, &b.end);
  float dx;
  float dy;
  screen_direction(s, e, &dx, &dy);
  // The screen direction turned by 90 degrees. With a beam running right on the screen, width 4
  // and cap 4, the side offset is (0, 1) and the along offset (1, 0). The start corners then lie
  // at (-1, 1) and (-1, -1) from the start, the end corners at (1, 1) and (1, -1) from the end:
  // the strip is width / 2 across and cap / 4 longer at each end.
  const float px = -dy;
  const float py = dx;
  const float side_x = px * b.width / 4.0f;
  const float side_y = py * b.width / 4.0f;
  const float along_x = dx * b.cap / 4.0f;
  const float along_y = dy * b.cap / 4.0f;
  out[0] = vec3_add(b.start, camera_plane(camera, side_x - along_x, side_y - along_y));
  out[1] = vec3_add(b.end, camera_plane(camera, side_x + along_x, side_y + along_y));
  out[2] = vec3_add(b.start, camera_plane(camera, -side_x - along_x, -side_y - along_y));
  out[3] = vec3_add(b.end, camera_plane(camera, -side_x + along_x, -side_y + along_y));
}

// The quad's placement matrix: scale, then rotation, then translation.
void bb_quad_placement(const BillboardQuad& q, Matrix4* m) {
  mtx_from_pos_euler(m, &q.position, &q.angles);
  // Points are row vectors, so scaling the matrix rows applies the scale before the rotation,
  // along the quad's own axes.
  if (!unit_scale(q.scale)) mtx_scale_rows(m, m, &q.scale);
}

// Works in place: the corners passed in are overwritten, so callers that need the originals must
// hand over a copy.
void bb_place_corners(Vector3 corners[4], const Matrix4& m) {
  mtx_transform_points4(&corners[0], &corners[1], &corners[2], &corners[3], &m, &corners[0], &corners[1],
                        &corners[2], &corners[3]);
}

namespace {

// -------------------------------------------------------------- the draw

struct DrawContext {
  IDirect3DDevice9* device;
  alignas(16) Matrix4 view_proj;
  Matrix4 camera;
  Vector3 eye;
  // Unit length, or zero when the view has no light; shaded sprites then fall to their minimum
  // brightness.
  Vector3 light;
  int fvf_row;
  int pass;
};

void write_pairs(WorldVertex& v, const float uv[2], const float uv2[2], const BillboardBody* b) {
  v.u0 = uv[0];
  v.v0 = uv[1];
  v.u1 = uv2[0];
  v.v1 = uv2[1];
  // The third pair is the same at all four corners. Carrying these values in the vertices lets
  // billboards with different ones share a draw call.
  v.u2 = b->shader_u;
  v.v2 = b->shader_v;
}

void write_position(WorldVertex& v, const Vector3& p) {
  v.x = p.x;
  v.y = p.y;
  v.z = p.z;
}

// Turns four (x, y) pairs by the angle whose cosine and sine are given.
void turn_corners(float x[4], float y[4], float ca, float sa) {
  for (int i = 0; i < 4; ++i) {
    // Both old values are needed for both new ones, hence the copies. With ca = 0 and sa = 1 the
    // pair (1, 0) becomes (0, -1): a positive angle turns clockwise, with x to the right and y up.
    const float x0 = x[i];
    const float y0 = y[i];
    x[i] = x0 * ca + y0 * sa;
    y[i] = -x0 * sa + y0 * ca;
  }
}

void write_sprite(const DrawContext& ctx, const BillboardBody* b, WorldVertex* out) {
  const BillboardSprite& s = b->sprite;
  Vector3 p = s.position;
  // Slides the sprite along the line from the eye, away from it for a positive offset, so its
  // anchor stays at the same place on the screen while its depth changes.
  if (math_fabsf(s.depth_offset) > kAngleEpsilon) {
    Vector3 dir;
    vec_sub(&dir, &s.position, &ctx.eye);
    vec_normalize(&dir, &dir);
    vec_add_scaled(&p, &p, &dir, s.depth_offset);
  }
  // The anchor is the fraction of the size that lies left of and below the position. Width 2,
  // anchor_x 0.25 and scale 1 give l = 0.5 and r = 1.5, so the sprite runs from -0.5 to 1.5 around
  // its position.
  const float l = s.width * s.anchor_x * s.scale_x;
  const float r = s.width * (1.0f - s.anchor_x) * s.scale_x;
  const float bottom = s.height * s.anchor_y * s.scale_y;
  const float t = s.height * (1.0f - s.anchor_y) * s.scale_y;
  float cx[4] = {-l, r, -l, r};
  float cy[4] = {-bottom, -bottom, t, t};
  const bool turned = s.angle != 0.0f;
  const float ca = turned ? math_cosf(s.angle) : 1.0f;
  const float sa = turned ? math_sinf(s.angle) : 0.0f;
  if (math_fabsf(s.angle) > kAngleEpsilon) turn_corners(cx, cy, ca, sa);
  // Corners run lower left, lower right, upper left, upper right. The uv array holds left, top,
  // right, bottom, so the lower corners take uv[3].
  const float uv[4][2] = {{s.uv[0], s.uv[3]}, {s.uv[2], s.uv[3]}, {s.uv[0], s.uv[1]}, {s.uv[2], s.uv[1]}};
  const float uv2[4][2] = {
      {s.uv2[0], s.uv2[3]}, {s.uv2[2], s.uv2[3]}, {s.uv2[0], s.uv2[1]}, {s.uv2[2], s.uv2[1]}};
  // Each normal leans towards the opposite corner, so a corner gets brighter the more the light
  // vector points from it across the sprite.
  float nx[4] = {kShadeNormal, -kShadeNormal, kShadeNormal, -kShadeNormal};
  float ny[4] = {kShadeNormal, kShadeNormal, -kShadeNormal, -kShadeNormal};
  // The shading normals stay unturned only for an angle of exactly zero,
  // unlike the corners, which ignore angles below the epsilon.
  if (s.shaded && turned) turn_corners(nx, ny, ca, sa);
  for (int i = 0; i < 4; ++i) {
    WorldVertex& v = out[i];
    write_position(v, vec3_add(p, camera_plane(ctx.camera, cx[i], cy[i])));
    write_pairs(v, uv[i], uv2[i], b);
    uint32_t colour = s.colour;
    if (s.shaded) {
      const Vector3 local{nx[i], ny[i], kShadeNormal};
      Vector3 normal;
      mtx_transform_dir(&normal, &ctx.camera, &local);
      float lit = vec_dot(&ctx.light, &normal);
      // The floor keeps corners turned from the light at a quarter of their colour. The blend
      // starts from black with the sprite's own alpha, so shading changes brightness but not
      // transparency.
      if (lit < 0.25f) lit = 0.25f;
      colour = eng_argb_lerp(s.colour & 0xFF000000u, s.colour, lit);
    }
    v.colour = argb_shift_rgb(colour, 0);
  }
}

void write_beam(const DrawContext& ctx, const BillboardBody* b, WorldVertex* out) {
  const BillboardBeam& bm = b->beam;
  Vector3 corners[4];
  bb_beam_corners(bm, ctx.view_proj, ctx.camera, corners);
  // Follows the corner order of bb_beam_corners (start, end, start, end), so the colour fades
  // along the beam and not across it.
  const uint32_t colours[4] = {bm.start_colour, bm.end_colour, bm.start_colour, bm.end_colour};
  for (int i = 0; i < 4; ++i) {
    write_position(out[i], corners[i]);
    write_pairs(out[i], bm.uv[i], bm.uv2[i], b);
    out[i].colour = argb_shift_rgb(colours[i], 0);
  }
}

void write_quad(const BillboardBody* b, WorldVertex* out) {
  const BillboardQuad& q = b->quad;
  // A copy, because the placement is done in place; transforming the object's own corners would
  // add up from one draw to the next.
  Vector3 corners[4] = {q.corners[0], q.corners[1], q.corners[2], q.corners[3]};
  if (q.transformed) {
    Matrix4 m;
    bb_quad_placement(q, &m);
    bb_place_corners(corners, m);
  }
  for (int i = 0; i < 4; ++i) {
    write_position(out[i], corners[i]);
    write_pairs(out[i], q.uv[i], q.uv2[i], b);
    out[i].colour = argb_shift_rgb(q.colours[i], 0);
  }
}

// The bounding sphere and sort bias of one billboard.
void bounds_of(const BillboardBody* b, Vector3* centre, float* radius, float* bias) {
  *bias = 0.0f;
  switch (b->shape) {
    case BB_SHAPE_BEAM: {
      const BillboardBeam& bm = b->beam;
      *centre = Vector3{(bm.start.x + bm.end.x) * 0.5f, (bm.start.y + bm.end.y) * 0.5f,
                        (bm.start.z + bm.end.z) * 0.5f};
      Vector3 d;
      // Half the length plus the full width: a beam 10 long and 1 wide gets a radius of 6.
      vec_sub(&d, &bm.end, &bm.start);
      *radius = vec_len(&d) * 0.5f + bm.width;
      return;
    }
    case BB_SHAPE_QUAD: {
      const BillboardQuad& q = b->quad;
      Vector3 c{0.0f, 0.0f, 0.0f};
      for (const Vector3& p : q.corners) c = vec3_add(c, p);
      vec_scale(&c, &c, 0.25f);
      float r_sq = 0.0f;
      for (const Vector3& p : q.corners) {
        const float d = vec_dist_sq(&c, &p);
        if (d > r_sq) r_sq = d;
      }
      float r = math_sqrtf(r_sq);
      if (q.transformed) {
        // The largest absolute axis scale bounds the growth in every direction: (-3, 1, 2)
        // multiplies the radius by 3. Without the absolute value a mirrored quad could end up with
        // a negative radius.
        float s = math_fabsf(q.scale.x);
        if (math_fabsf(q.scale.y) > s) s = math_fabsf(q.scale.y);
        if (math_fabsf(q.scale.z) > s) s = math_fabsf(q.scale.z);
        r *= s;
        // The centre goes through the whole placement, turn included, so a
        // turned quad away from its origin is culled where it is drawn.
        Matrix4 m;
        bb_quad_placement(q, &m);
        mtx_transform_point(&c, &m, &c);
      }
      *centre = c;
      *radius = r;
      return;
    }
    default: {
      const BillboardSprite& s = b->sprite;
      *centre = s.position;
      const float w = s.width * s.scale_x;
      const float h = s.height * s.scale_y;
      *radius = (w > h ? w : h) * 0.5f;
      *bias = s.depth_bias;
      return;
    }
  }
}

void set_blend_pair(IDirect3DDevice9* dev, int blend) {
  DWORD src = D3DBLEND_SRCALPHA;
  DWORD dest = D3DBLEND_INVSRCALPHA;
  gfx_blend_factors(blend, &src, &dest);
  dev->SetRenderState(D3DRS_SRCBLEND, src);
  dev->SetRenderState(D3DRS_DESTBLEND, dest);
}

void set_pass_states(IDirect3DDevice9* dev, bool alpha_test_pass) {
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, alpha_test_pass ? TRUE : FALSE);
  // Together with the GREATER test this lets only an alpha of 255 through, so the alpha test pass
  // draws, and writes depth for, fully opaque pixels alone. The other pass blends and leaves the
  // depth buffer unchanged.
  dev->SetRenderState(D3DRS_ALPHAREF, alpha_test_pass ? 254 : 0);
  dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, alpha_test_pass ? TRUE : FALSE);
  dev->SetRenderState(D3DRS_ZFUNC, alpha_test_pass ? D3DCMP_LESS : D3DCMP_LESSEQUAL);
  // A free quad can show its back, and a negative scale flips its winding; with culling on such
  // quads could vanish.
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
  dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  gres_bind_texture(dev, 0, nullptr, kFilterLinear);
  // The vertex colours are final, sprite shading included.
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
}

void draw_quads(IDirect3DDevice9* dev, int quads) {
  // The first billboard of a batch triggers a flush before anything is written; it ends here and
  // is not counted as a draw call.
  if (quads <= 0) return;
  // Four vertices and two triangles a quad, so 3 quads send 12 vertices and 6 triangles. The call
  // takes its data from user memory and is done with it on return, so the array can be refilled at
  // once.
  dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(4 * quads),
                              static_cast<UINT>(2 * quads), gres_quad_indices(), D3DFMT_INDEX16,
                              gres_world_vertices(), sizeof(WorldVertex));
  ++g_bb_state.draw_calls;
}

void bind_stage(IDirect3DDevice9* dev, int stage, ResourceId id) {
  gres_bind_texture(dev, stage, res_texture_object(id), kFilterLinear);
}

}  // namespace

// ------------------------------------------------------------ class, draw

int bb_register_type() {
  // Must come before the registration result is stored, or it would wipe the class id.
  std::memset(&g_bb_state, 0, sizeof g_bb_state);
  g_bb_state.class_id = obj_register_class(bb_draw_batch, bb_attach, nullptr, nullptr, sizeof(BillboardBody));
  return g_bb_state.class_id;
}

void bb_term() {}

int bb_type_id() {
  return g_bb_state.class_id;
}

// Clears the two counters only; the class id has to survive.
BillboardState* bb_reset_counters() {
  g_bb_state.objects_drawn = 0;
  g_bb_state.draw_calls = 0;
  return &g_bb_state;
}

int bb_objects_drawn() {
  return g_bb_state.objects_drawn;
}
int bb_draw_calls() {
  return g_bb_state.draw_calls;
}

BillboardBody* bb_body(ObjectRec* obj) {
  return body(obj);
}

// The defaults make a white, unshaded 1 by 1 sprite centred on its position and showing the whole
// texture. With mirror at 0 the object is skipped in the mirror pass until that is changed.
void bb_attach(ObjectRec* obj) {
  BillboardBody* b = body(obj);
  b->shape = BB_SHAPE_SPRITE;
  b->mirror = 0;
  b->blend = 1;
  b->depth_func = 3;
  b->shader_mode = 0;
  b->texture = 0;
  b->texture2 = 0;
  b->shader_u = 1.0f;
  b->shader_v = 0.0f;
  BillboardSprite& s = b->sprite;
  s.width = s.height = 1.0f;
  s.depth_offset = s.depth_bias = 0.0f;
  const float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  std::memcpy(s.uv, uv, sizeof uv);
  // All four corners read the same point of the second texture until real coordinates are set.
  std::memset(s.uv2, 0, sizeof s.uv2);
  s.anchor_x = s.anchor_y = 0.5f;
  s.scale_x = s.scale_y = 1.0f;
  s.angle = 0.0f;
  s.colour = kWhite;
  s.shaded = 0;
  obj_set_layer(obj, BB_DEFAULT_LAYER);
}

void bb_view_matrices(Matrix4* view_proj, Matrix4* camera) {
  // Only the value 1 selects the mirrored pair. Either output may be null when the caller needs
  // just one matrix.
  const bool mirror = r3d_mirror_pass() == 1;
  if (view_proj) *view_proj = mirror ? *cam_cur_mirror_view_proj_mtx() : *cam_cur_view_proj_mtx();
  if (camera) *camera = mirror ? *cam_cur_mirror_camera_mtx() : *cam_cur_camera_mtx();
}

// The model draws' binder and unbinding do exactly what the billboards need.
void bb_select_shader(int mode, const void* params, int pass, int fvf_row, const Matrix4* world) {
  mdraw_bind_shader(mode, params, pass, fvf_row, world);
}

void bb_unbind_textures(IDirect3DDevice9* device) {
  r3d_unbind_textures(device);
}

void bb_sort_far_to_near(float** keys, int count) {
  // The keys are the scratch words at the start of the objects, so the
  // model draws' sort orders the objects themselves.
  mdraw_sort_desc_dist(reinterpret_cast<ObjectRec**>(keys), count);
}

uint32_t argb_shift_rgb(uint32_t argb, int n) {
  return gfx_argb_shift(argb, n);
}

void bb_draw_batch(ObjectRec** objects, int count) {
  DrawContext ctx{};
  ctx.device = gfx_device();
  if (!ctx.device || count <= 0) return;
  IDirect3DDevice9* dev = ctx.device;
  bb_view_matrices(&ctx.view_proj, &ctx.camera);
  ctx.eye = Vector3{ctx.camera.m[3][0], ctx.camera.m[3][1], ctx.camera.m[3][2]};
  ctx.fvf_row = shd_fvf_index(WORLD_VERTEX_FVF);
  const int view = cam_current();
  const bool alpha_test_pass = r3d_alpha_test_pass() == 1;
  const bool premultiplied = r3d_premultiplied() == 1;
  const bool mirror_pass = r3d_mirror_pass() == 1;
  ctx.pass = r3d_pass();
  const FrustumPlanes* planes = cam_cull_frustum(view);
  const Vector3* light = env_light_dir(view);
  ctx.light = Vector3{0.0f, 0.0f, 0.0f};
  if (light) vec_normalize(&ctx.light, light);

  // The writers produce world space vertices, so the world transform must add nothing.
  Matrix4 identity;
  mtx_identity(&identity);
  dev->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&identity));
  bb_select_shader(0, nullptr, ctx.pass, ctx.fvf_row, nullptr);
  set_pass_states(dev, alpha_test_pass);

  ObjectRec** order = mdraw_cull_list();
  int survivors = 0;
  // A run never holds more objects than the pool, the size of the shared
  // array; a longer one is cut there rather than written past it.
  if (count > MDRAW_BUCKET_SIZE) count = MDRAW_BUCKET_SIZE;
  for (int n = 0; n < count; ++n) {
    ObjectRec* obj = objects[n];
    const BillboardBody* b = body(obj);
    if (mirror_pass && b->mirror == 0) continue;
    Vector3 centre;
    float radius;
    float bias;
    bounds_of(b, &centre, &radius, &bias);
    if (planes && mdraw_outside(planes, &centre, radius)) continue;
    // The bias is added to the squared distance, so it is in squared units: a sprite 10 away with
    // a bias of 21 sorts at 121, as if it were 11 away, and is drawn earlier.
    mdraw_set_scratch_dist(obj, vec_dist_sq(&centre, &ctx.eye) + bias);
    order[survivors++] = obj;
  }
  // Blended quads do not hide one another by depth, so the farther ones must be drawn first for
  // the overlaps to look right.
  bb_sort_far_to_near(reinterpret_cast<float**>(order), survivors);

  // -1 means nothing is set yet, so the first billboard sets its blend, depth function and
  // textures. last_mode starts at 0 because shader 0 was selected above.
  int last_blend = -1;
  int last_depth = -1;
  int last_mode = 0;
  ResourceId last_texture = -1;
  ResourceId last_texture2 = -1;
  int quads = 0;
  WorldVertex* vertices = gres_world_vertices();
  for (int n = 0; n < survivors; ++n) {
    const BillboardBody* b = body(order[n]);
    const int blend = premultiplied ? kPremultipliedBlend : b->blend;
    // Only neighbours in depth order can share a draw call: textures A, B, A cost three. The quad
    // limit keeps the writes below inside the vertex array.
    if (blend != last_blend || b->depth_func != last_depth || b->shader_mode != last_mode ||
        b->texture != last_texture || b->texture2 != last_texture2 || quads >= BB_MAX_QUADS) {
      // The waiting quads belong to the old states, so they must go out before any state changes.
      draw_quads(dev, quads);
      if (blend != last_blend) {
        set_blend_pair(dev, blend);
        // Fog applies to blend indices 0 and 1 only, and so is off for everything in the
        // premultiplied mode.
        dev->SetRenderState(D3DRS_FOGENABLE, blend < 2 ? TRUE : FALSE);
        last_blend = blend;
      }
      if (b->depth_func != last_depth) {
        dev->SetRenderState(D3DRS_ZFUNC, gfx_compare_func(b->depth_func));
        last_depth = b->depth_func;
      }
      // An unchanged mode is passed as -1 in place of its number, along with this billboard's
      // parameters.
      bb_select_shader(b->shader_mode == last_mode ? -1 : b->shader_mode, b->shader_params, ctx.pass,
                       ctx.fvf_row, nullptr);
      last_mode = b->shader_mode;
      if (b->texture != last_texture) {
        bind_stage(dev, 0, b->texture);
        last_texture = b->texture;
      }
      if (b->texture2 != last_texture2) {
        bind_stage(dev, 1, b->texture2);
        last_texture2 = b->texture2;
      }
      quads = 0;
    }
    WorldVertex* out = vertices + 4 * quads;
    switch (b->shape) {
      case BB_SHAPE_BEAM:
        write_beam(ctx, b, out);
        break;
      case BB_SHAPE_QUAD:
        write_quad(b, out);
        break;
      // Any other shape value is drawn as a sprite, just as bounds_of measures it.
      default:
        write_sprite(ctx, b, out);
        break;
    }
    ++quads;
    ++g_bb_state.objects_drawn;
  }
  // The last batch has no following state change to flush it.
  draw_quads(dev, quads);
  bb_select_shader(0, nullptr, ctx.pass, ctx.fvf_row, nullptr);
  // Also runs when nothing was drawn, as last_blend is then still -1. Fog, depth and cull states
  // stay as the batch left them.
  if (last_blend != 1) set_blend_pair(dev, 1);
  bb_unbind_textures(dev);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
}
