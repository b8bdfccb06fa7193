#include <gtest/gtest.h>
#include "resources/registry.h"

TEST(Skeleton, MarkStartsEmpty) {
  PoolMark mark;
  res_mark(&mark);
  EXPECT_EQ(mark.valid, 0);
}
