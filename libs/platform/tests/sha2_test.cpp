/*
 * Checks SHA-256 and SHA-512 against published digests, with expected values decoded from hex and
 * both sides compared as vectors. SHA-256 is run in one call and through a streaming hasher, whose
 * result must not depend on how the message is cut or on the hasher being moved midway. The
 * message constants feed both the parameterized tables and the streaming tests.
 */
#include "qor_zelvar_platform/sha2.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vectors.hpp"

namespace {

namespace sha2 = qor_zelvar_platform::sha2;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Turns the fixed-size digest into the type unhex returns, so that gtest can compare the two
// directly and a wrong digest length also shows up as a mismatch.
template <std::size_t N>
std::vector<std::uint8_t> as_vector(const std::array<std::uint8_t, N>& digest) {
  return {digest.begin(), digest.end()};
}

struct KnownAnswer {
  const char* name;
  std::string message;
  std::string digest_hex;
};

// FIPS 180-2, appendices B and C (and the FIPS 180 examples for the empty message).
const std::string kTwoBlockMessage256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// Padding needs at least 17 bytes in SHA-512, so these 112 bytes come to 129 and spill over the
// 128-byte block. The 56-byte message above does the same for SHA-256: 56 + 9 = 65, one more than
// its 64-byte block.
const std::string kTwoBlockMessage512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
const std::string kMillionA(1'000'000, 'a');
constexpr const char* kMillionASha256 = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// The message strings are copied in during static initialization, which runs in order of
// definition within a source file. They must therefore stay above this table.
const std::vector<KnownAnswer> kSha256Answers = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks", kTwoBlockMessage256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"MillionA", kMillionA, kMillionASha256},
};

const std::vector<KnownAnswer> kSha512Answers = {
    {"Empty", "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a"
     "538"
     "327af927da3e"},
    {"Abc", "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2"
     "a9a"
     "c94fa54ca49f"},
    {"TwoBlocks", kTwoBlockMessage512,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545"
     "e9"
     "6e55b874be909"},
};

class Sha256KnownAnswer : public testing::TestWithParam<KnownAnswer> {};

TEST_P(Sha256KnownAnswer, OneShotAndStreamingGiveThePublishedDigest) {
  const KnownAnswer& answer = GetParam();
  const auto expected = qz_test::unhex(answer.digest_hex);
  EXPECT_EQ(as_vector(sha2::sha256(bytes_of(answer.message))), expected);
  // The whole message goes in as text here and as a byte vector in the one-shot call, so both
  // input forms must hash alike.
  EXPECT_EQ(as_vector(sha2::Sha256().update(answer.message).finish()), expected);
}

// The name field becomes part of the test name, so gtest needs it to be unique in the table and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Fips180, Sha256KnownAnswer, testing::ValuesIn(kSha256Answers),
                         [](const auto& info) { return std::string(info.param.name); });

class Sha512KnownAnswer : public testing::TestWithParam<KnownAnswer> {};

TEST_P(Sha512KnownAnswer, GivesThePublishedDigest) {
  EXPECT_EQ(as_vector(sha2::sha512(bytes_of(GetParam().message))), qz_test::unhex(GetParam().digest_hex));
}

INSTANTIATE_TEST_SUITE_P(Fips180, Sha512KnownAnswer, testing::ValuesIn(kSha512Answers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sha256Streaming, GivesTheSameDigestAtEverySplitPoint) {
  const auto expected = qz_test::unhex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::vector<std::uint8_t> message = bytes_of(kTwoBlockMessage256);
  const std::span<const std::uint8_t> all(message);
  for (std::size_t first = 0; first <= message.size(); ++first) {
    // Starting at first makes the middle piece empty when both cuts coincide, and the end values
    // make the outer pieces empty. Empty updates must thus leave the digest unchanged. For 56
    // bytes this gives 57 * 58 / 2 = 1653 pairs of cuts.
    for (std::size_t second = first; second <= message.size(); ++second) {
      sha2::Sha256 hasher;
      hasher.update(all.first(first)).update(all.subspan(first, second - first)).update(all.subspan(second));
      ASSERT_EQ(as_vector(hasher.finish()), expected) << "split at " << first << " and " << second;
    }
  }
}

TEST(Sha256Streaming, GivesTheMillionAKnownAnswerInChunksAcrossBlockBoundaries) {
  const auto expected = qz_test::unhex(kMillionASha256);
  const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(kMillionA.data()), kMillionA.size());
  // Sizes around 64 move the block boundary within successive updates, while 64 and 4096 keep to
  // it. 55 is the longest message whose padding still fits in one block, and 999'999 leaves a
  // single byte for the second update.
  for (const std::size_t chunk : {1U, 55U, 63U, 64U, 65U, 1000U, 4096U, 999'999U}) {
    sha2::Sha256 hasher;
    for (std::size_t offset = 0; offset < all.size(); offset += chunk) {
      // The last piece may be shorter: chunks of 4096 leave 576 bytes after 244 full ones, and
      // subspan must not reach past the end.
      hasher.update(all.subspan(offset, std::min(chunk, all.size() - offset)));
    }
    EXPECT_EQ(as_vector(hasher.finish()), expected) << "chunk " << chunk;
  }
}

TEST(Sha256Streaming, KeepsItsStateWhenMoved) {
  sha2::Sha256 first;
  // Two bytes do not fill a block, so the pending input and its length have to travel with both
  // the move construction and the move assignment.
  first.update("ab");
  sha2::Sha256 second(std::move(first));
  second.update("c");
  sha2::Sha256 third;
  third = std::move(second);
  // Index 1 is the "abc" entry; reordering the table would break this check.
  EXPECT_EQ(as_vector(third.finish()), qz_test::unhex(kSha256Answers[1].digest_hex));
}

}  // namespace
