#pragma once
// The batching loop of the one-frame lines and triangles, 2D (prim2d.cpp)
// and 3D (line3d.cpp): a run of objects goes into the scratch vertices and
// out in one DrawPrimitiveUP per stretch of equal draw state, at most a
// given number of primitives each.
// Prefixes: prim_.
#include <cstdint>

#include "compat/d3d9/d3d9.h"
#include "math/types.h"
#include "scene/object.h"

// One primitive's corners and their colours: 2 for a line, 3 for a triangle.
struct PrimCorners {
  const Vector3* points[3];
  uint32_t colours[3];
  int count;
};

// The bodies of all four kinds hold p0, p1 (p2) and colour0, colour1
// (colour2).
template <class Body>
PrimCorners prim_corners(const Body* b) {
  if constexpr (requires { b->p2; })
    return {{&b->p0, &b->p1, &b->p2}, {b->colour0, b->colour1, b->colour2}, 3};
  else
    return {{&b->p0, &b->p1, nullptr}, {b->colour0, b->colour1, 0}, 2};
}

// key(body) is an object's draw state as one word; before the first object
// the device holds first_key. apply(old, new) sets what differs, after the
// stretch drawn in the old state went out. put(vertex, point, colour)
// writes one corner into the scratch.
template <class Body, class Vertex, class Key, class Apply, class Put>
void prim_draw_run(IDirect3DDevice9* dev, ObjectRec** run, int count, D3DPRIMITIVETYPE type, Vertex* vertices,
                   int max_primitives, uint32_t first_key, Key key, Apply apply, Put put) {
  uint32_t current = first_key;
  int prims = 0, used = 0;
  auto flush = [&] {
    if (prims > 0) dev->DrawPrimitiveUP(type, static_cast<UINT>(prims), vertices, sizeof(Vertex));
    prims = 0;
    used = 0;
  };
  for (int n = 0; n < count; ++n) {
    const Body* b = obj_body<Body>(run[n]);
    const uint32_t k = key(b);
    if (k != current || prims >= max_primitives) {
      flush();
      if (k != current) {
        apply(current, k);
        current = k;
      }
    }
    const PrimCorners c = prim_corners(b);
    for (int i = 0; i < c.count; ++i) put(vertices[used++], *c.points[i], c.colours[i]);
    ++prims;
  }
  flush();
}
