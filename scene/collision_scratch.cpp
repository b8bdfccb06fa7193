/*
 * Holds the one static copy of the query scratch and hands out pointers into it; the reset zeroes
 * both lists together.
 */
#include <cstring>

#include "scene/collision_scratch_internal.h"

namespace {

CollisionScratch g_scratch;
int32_t g_candidate_ring[kCollCandidateRing];

}  // namespace

CollisionScratch* cm_scratch() {
  return &g_scratch;
}

int32_t* cm_candidate_ring() {
  return g_candidate_ring;
}

void cm_scratch_reset() {
  std::memset(static_cast<void*>(&g_scratch), 0, sizeof g_scratch);
  std::memset(g_candidate_ring, 0, sizeof g_candidate_ring);
}
