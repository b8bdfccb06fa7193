#pragma once
// The scratch lists the collision mesh queries share with the collision
// world's record: the cells a query examined, in order, and the candidate
// ring of the node descent. Each query starts them empty; they make the
// queries non-reentrant.
#include <cstdint>

#include "scene/collision_mesh.h"

struct CollisionScratch {
  int32_t visited[kCollVisitedCells];
  int32_t visited_count;
};

CollisionScratch* cm_scratch();
int32_t* cm_candidate_ring();  // kCollCandidateRing entries
