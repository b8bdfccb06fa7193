#pragma once
// The billboards' geometry that both the batch draw (billboard.cpp) and the
// setters and builders (billboard_api.cpp) compute, so that a builder's
// corners are the draw's corners.
#include "math/types.h"
#include "scene/billboard.h"

// The beam's four world corners: start A, end A, start B, end B. The strip
// keeps its flat side to the camera, its direction taken on the screen.
void bb_beam_corners(const BillboardBeam& b, const Matrix4& view_proj, const Matrix4& camera, Vector3 out[4]);
// The quad's placement matrix: scale, then rotation, then translation.
void bb_quad_placement(const BillboardQuad& q, Matrix4* m);
// The four corners moved by m, in place.
void bb_place_corners(Vector3 corners[4], const Matrix4& m);
