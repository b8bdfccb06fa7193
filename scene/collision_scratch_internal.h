#pragma once
// The scratch lists of the collision mesh queries: the cells a query
// examined, in order, and the candidate ring of the node descent. They sit
// below both collision files: the mesh queries fill them, and the
// collision world clears them on its reset. Each query starts them empty;
// they make the queries non-reentrant.
#include <cstdint>

#include "scene/collision_mesh.h"

struct CollisionScratch {
  int32_t visited[kCollVisitedCells];
  int32_t visited_count;
};

CollisionScratch* cm_scratch();
int32_t* cm_candidate_ring();  // kCollCandidateRing entries
void cm_scratch_reset();
