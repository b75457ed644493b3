/*
 * Draws random bytes through fill_random and checks both its success and its failure paths. The
 * failure cases rest on a scoped seam that counts draws from zero while it is alive and makes
 * chosen ones fail; once it leaves scope, draws succeed again.
 */
#include "qor_zelvar_platform/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "qor_zelvar_platform/random_testing.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::random {
namespace {

TEST(FillRandom, FillsLargeBuffersAndDiffersBetweenDraws) {
  std::vector<std::uint8_t> a(1 << 20), b(1 << 20);  // larger than one getrandom call returns
  ASSERT_TRUE(fill_random(a).has_value());
  ASSERT_TRUE(fill_random(b).has_value());
  EXPECT_FALSE(secret::ct_equal(a, b));
  // The tail is checked because a fill that stopped early would leave the last bytes at their
  // initial zeros.
  EXPECT_FALSE(secret::ct_is_zero(std::span(a).last(64)));
}

TEST(FillRandom, EmptyRequestSucceeds) { EXPECT_TRUE(fill_random({}).has_value()); }

TEST(RandomFailureSeam, FailsTheChosenDrawAndEveryLaterOne) {
  std::array<std::uint8_t, 8> out{};
  // Draw 0 succeeds, draws 1 and 2 fail, and failed draws are counted too, hence 3 in the end.
  testing::ScopedRandomFailure seam(1);
  EXPECT_TRUE(fill_random(out).has_value());
  EXPECT_EQ(fill_random(out).error(), Error::EntropySource);
  EXPECT_EQ(fill_random(out).error(), Error::EntropySource);
  EXPECT_EQ(seam.draws_seen(), 3U);
}

TEST(RandomFailureSeam, CanFailOnlyOneDrawAndIsGoneWhenReleased) {
  std::array<std::uint8_t, 8> out{};
  {
    // With false as second argument only draw 0 fails, so the next one succeeds while the seam is
    // still alive.
    testing::ScopedRandomFailure seam(0, false);
    EXPECT_FALSE(fill_random(out).has_value());
    EXPECT_TRUE(fill_random(out).has_value());
  }
  EXPECT_TRUE(fill_random(out).has_value());
}

}  // namespace
}  // namespace qor_zelvar_platform::random
