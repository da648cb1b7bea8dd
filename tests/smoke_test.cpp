/*
 * Converts a zero-byte scene with kObj: a missing header still gives status 0.
 */
#include <gtest/gtest.h>

#include "harness.h"

using namespace drxtest;

TEST(Smoke, EmptyFileEndsCleanly) {
  Result r = convert(Prog::kObj, std::vector<std::uint8_t>{});
  EXPECT_EQ(r.status, 0);
}
