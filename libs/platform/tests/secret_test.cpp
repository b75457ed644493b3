/*
 * Exercises the comparison helpers for secret bytes and the two owning containers, one growable
 * and one of fixed size. The helpers are tested first on plain vectors and arrays, then used to
 * inspect the fixed-size container after a move. Both containers are read after being moved from,
 * so their moved-from state must stay defined.
 */
#include "qor_zelvar_platform/secret.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qor_zelvar_platform::secret {
namespace {

TEST(CtEqual, ComparesLengthAndEveryByte) {
  const std::vector<std::uint8_t> a{1, 2, 3, 4};
  std::vector<std::uint8_t> b = a;
  EXPECT_TRUE(ct_equal(a, b));
  for (std::size_t i = 0; i < b.size(); ++i) {
    b = a;
    // Starting from a fresh copy keeps exactly one differing byte per round, and flipping only the
    // top bit catches a comparison that ignores high bits.
    b[i] ^= 0x80;
    EXPECT_FALSE(ct_equal(a, b)) << "difference at " << i;
  }
  // A three-byte prefix matches in content, so only the length can make this unequal.
  EXPECT_FALSE(ct_equal(a, std::span(a).first(3)));
  EXPECT_TRUE(ct_equal({}, {}));
}

TEST(CtIsZero, DetectsAnyNonZeroByteAnywhere) {
  std::array<std::uint8_t, 32> bytes{};
  EXPECT_TRUE(ct_is_zero(bytes));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The lowest bit alone, the highest bit alone and all bits set each have to count as non-zero.
    for (const std::uint8_t value : {std::uint8_t{1}, std::uint8_t{0x80}, std::uint8_t{0xff}}) {
      bytes.fill(0);
      bytes[i] = value;
      EXPECT_FALSE(ct_is_zero(bytes)) << "byte " << i << " value " << int(value);
    }
  }
}

TEST(SecretBytes, AppendResizeAndMoveKeepContents) {
  SecretBytes bytes;
  const std::vector<std::uint8_t> part{9, 8, 7};
  for (int i = 0; i < 100; ++i) bytes.append(part);
  ASSERT_EQ(bytes.size(), 300U);
  // 100 appends of 3 bytes give 300; index 299 is 99 * 3 + 2, the last byte of the final part.
  EXPECT_EQ(bytes[299], 7);
  bytes.resize(2);
  EXPECT_EQ(bytes.copy_to_vector(), (std::vector<std::uint8_t>{9, 8}));
  // Growing again after the cut must yield zeros: the 7 that once stood at index 2 may not
  // reappear.
  bytes.resize(4);
  EXPECT_EQ(bytes.copy_to_vector(), (std::vector<std::uint8_t>{9, 8, 0, 0}));
  SecretBytes moved = std::move(bytes);
  EXPECT_EQ(moved.size(), 4U);
  EXPECT_TRUE(bytes.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

TEST(SecretArray, MoveWipesTheSource) {
  const std::array<std::uint8_t, 4> value{1, 2, 3, 4};
  SecretArray<4> source{std::span<const std::uint8_t, 4>(value)};
  SecretArray<4> target = std::move(source);
  EXPECT_TRUE(ct_equal(target.span(), value));
  EXPECT_TRUE(ct_is_zero(source.span()));  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace qor_zelvar_platform::secret
