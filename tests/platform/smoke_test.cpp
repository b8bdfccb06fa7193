/*
 * Checks that a new resource mark is valid and counts no textures.
 */
#include <gtest/gtest.h>
#include "resources/registry.h"

TEST(Skeleton, MarkStartsEmpty) {
  PoolMark mark;
  res_mark(&mark);
  EXPECT_EQ(mark.valid, 1);
  EXPECT_EQ(mark.counts[RES_POOL_TEXTURES], 0);
}
