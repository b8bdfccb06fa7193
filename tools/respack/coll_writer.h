#pragma once
// Writer of "COLL" chunk payloads: a collision mesh made from a triangle
// list, ready for the collision queries.
//
// From the triangles it makes the grid: the corners' box widened by a
// small margin on every side, so that no width is ever zero; columns of
// about sixteen triangles and at least twice as wide as the triangles are
// on average; one layer unless the columns' contents are typically two
// layers tall or more, as stacked floors are, a layer being as tall as a
// column is wide and at least twice as tall as the triangles are on
// average; at most 256 layers. So a terrain of any size keeps one layer,
// and none of its triangles is a large one. Then each triangle's normal
// from its counter-clockwise corners (zero for a triangle without area,
// which switches it off), the triangles stored in the cells they touch,
// bounding spheres for triangles, cells and nodes, and the four-way node
// tree over the cells that hold anything, whose last level is the root and
// whose level 0 carries the stop marker.
//
// Every query runs through the whole large-triangle list, so it is kept for
// the triangles that are large against the grid: one that touches at most
// repeat_limit cells (a small triangle lying across a cell border) is
// stored in each of those cells, one that touches more is stored once as a
// large triangle with its cell list. A repeated triangle is found at the
// same t in each of its cells, and the first one found stays.
//
// The tree groups cells, then nodes, four by four in blocks of a spatial
// order (interleaved coordinate bits), so its nodes stay compact. Padding:
// the descent always reads four children, so a short node fills its free
// places: on the lowest level by repeating its last real cell, which is
// examined once more, finds nothing nearer than itself and costs one more
// visited-cell entry; above it with a node appended to the level below
// whose box lies at the far end of the float range, which no segment
// passes, so that no subtree is ever walked twice.
#include <cstdint>
#include <string>
#include <vector>

#include "math/types.h"
#include "tools/respack/resset_writer.h"

namespace resset {

constexpr uint32_t kTagColl = 0x4C4C4F43;

struct CollTriangle {
  Vector3 corners[3];  // counter-clockwise seen from the side that can be hit
  int32_t attribute;
};

struct CollOptions {
  // Grid cells per axis; 0 lets the writer choose from the triangles.
  int32_t cells_x = 0, cells_y = 0, cells_z = 0;
  // false writes no tree (level count 0): segment queries then examine
  // cell 0 alone.
  bool tree = true;
  // The tree grows levels until its root has at most this many nodes
  // (1 to 64: the root's children must fit the 256-entry candidate ring).
  int32_t max_root_nodes = 4;
  // Cells a triangle may touch and still be stored in each of them (1:
  // every triangle across a cell border is a large one); 0 takes the cells
  // a small triangle can touch: 4 in a grid of one layer, 8 in one of more.
  int32_t repeat_limit = 0;
};

// The COLL payload for the triangles, named name.
Bytes coll_payload(const std::string& name, const std::vector<CollTriangle>& triangles,
                   const CollOptions& options = {});

}  // namespace resset
