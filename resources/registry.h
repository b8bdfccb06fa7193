#pragma once
// Resource registry: pools, ids, groups, marks and finds.
#include <cstdint>

using ResourceId = int32_t;

// The counts of all twelve pools at one moment, and whether they were taken.
struct PoolMark {
  int32_t counts[12];
  int32_t valid;
};

void res_mark(PoolMark* mark);
void res_release(const PoolMark* mark);
