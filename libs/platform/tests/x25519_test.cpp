/*
 * Tests X25519 key agreement against the Wycheproof vector file and the RFC 7748 examples, then
 * with generated keys. Keys pass from hex text into 32-byte arrays, and results come back as
 * either a shared secret or an error, so success is asserted before a secret is read. An all-zero
 * result has to be reported as an error instead of being returned. The last test makes the random
 * source fail to see that key generation passes the error on.
 */
#include "qor_zelvar_platform/x25519.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "qor_zelvar_platform/random_testing.hpp"
#include "vectors.hpp"

namespace {

namespace x25519 = qor_zelvar_platform::x25519;
using qor_zelvar_platform::Error;
using qor_zelvar_platform::secret::ct_equal;

std::array<std::uint8_t, 32> key_bytes(const std::string& hex) {
  const auto bytes = qz_test::unhex(hex);
  std::array<std::uint8_t, 32> key{};
  // EXPECT is used since ASSERT cannot return from a function that yields a value. Execution
  // therefore continues after a wrong length.
  EXPECT_EQ(bytes.size(), key.size()) << hex;
  // The smaller size bounds the copy: a short input leaves trailing zeros and a long one is cut,
  // with the failure already recorded.
  std::copy_n(bytes.begin(), std::min(bytes.size(), key.size()), key.begin());
  return key;
}

bool has_flag(const nlohmann::json& test, std::string_view flag) {
  // The key has to exist, because operator[] on a const json object does not insert or report a
  // missing one.
  const auto& flags = test["flags"];
  return std::any_of(flags.begin(), flags.end(), [&](const auto& f) { return f.template get<std::string>() == flag; });
}

TEST(X25519, MatchesEveryWycheproofCaseAndRefusesEveryAllZeroResult) {
  const auto file = qz_test::load_vector_json("wycheproof_x25519_test.json");
  std::size_t degenerate = 0;
  std::size_t exact = 0;
  for (const auto& group : file["testGroups"]) {
    for (const auto& test : group["tests"]) {
      const auto secret_key = key_bytes(test["private"].get<std::string>());
      const auto peer = key_bytes(test["public"].get<std::string>());
      const auto shared = x25519::shared_secret(secret_key, peer);
      // The flag decides which outcome is required. Flagged cases must fail with this particular
      // error; the others must succeed and match the listed secret.
      if (has_flag(test, "ZeroSharedSecret")) {
        ASSERT_FALSE(shared.has_value()) << "tcId " << test["tcId"];
        EXPECT_EQ(shared.error(), Error::DegenerateResult) << "tcId " << test["tcId"];
        ++degenerate;
      } else {
        ASSERT_TRUE(shared.has_value()) << "tcId " << test["tcId"] << " " << test["comment"];
        EXPECT_TRUE(ct_equal(shared->span(), key_bytes(test["shared"].get<std::string>())))
            << "tcId " << test["tcId"] << " " << test["comment"];
        ++exact;
      }
    }
  }
  // The fixed count catches a vector file in which the degenerate cases have gone missing; such a
  // file would otherwise pass unnoticed. It must be adjusted if the file is updated with a
  // different number.
  EXPECT_EQ(degenerate, 31U);
  // Comparing with the total declared in the file shows that the nested loops reached all its
  // cases, and that an empty group list cannot pass.
  EXPECT_EQ(degenerate + exact, file["numberOfTests"].get<std::size_t>());
}

// RFC 7748 section 6.1.
TEST(X25519, AgreesWithTheRfc7748DiffieHellmanExample) {
  const auto alice_secret = key_bytes("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const auto alice_public = key_bytes("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const auto bob_secret = key_bytes("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
  const auto bob_public = key_bytes("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const auto expected = key_bytes("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

  EXPECT_EQ(x25519::public_key(alice_secret), alice_public);
  EXPECT_EQ(x25519::public_key(bob_secret), bob_public);
  const auto alice_shared = x25519::shared_secret(alice_secret, bob_public);
  const auto bob_shared = x25519::shared_secret(bob_secret, alice_public);
  ASSERT_TRUE(alice_shared.has_value());
  ASSERT_TRUE(bob_shared.has_value());
  // Both sides are compared with the published secret and not just with each other, since a
  // mistake shared by both would still make them agree.
  EXPECT_TRUE(ct_equal(alice_shared->span(), expected));
  EXPECT_TRUE(ct_equal(bob_shared->span(), expected));
}

// RFC 7748 section 5.2: k = X25519(k, u), u = the previous k, starting from k = u = 9.
TEST(X25519, MatchesTheRfc7748IteratedResults) {
  // Only the first byte is set and the rest are zero, which is 9 in little-endian order. As a
  // scalar, 9 is not in clamped form, so the expected results also depend on shared_secret
  // applying the RFC's scalar decoding.
  std::array<std::uint8_t, 32> k{9};
  std::array<std::uint8_t, 32> u{9};
  for (int iteration = 1; iteration <= 1000; ++iteration) {
    const auto next = x25519::shared_secret(k, u);
    ASSERT_TRUE(next.has_value()) << "iteration " << iteration;
    // The old k must be saved before the next line overwrites it. After the first round u is 9 and
    // k is the first result, which then serves as scalar in round two.
    u = k;
    std::copy_n(next->data(), k.size(), k.begin());
    if (iteration == 1) {
      EXPECT_EQ(k, key_bytes("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
    }
  }
  EXPECT_EQ(k, key_bytes("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));
}

TEST(X25519, GeneratedKeysAreFreshAndAgree) {
  const auto alice = x25519::generate_secret_key();
  const auto bob = x25519::generate_secret_key();
  ASSERT_TRUE(alice.has_value());
  ASSERT_TRUE(bob.has_value());
  // Two draws giving the same key would mean that the randomness is not reaching the keys.
  EXPECT_FALSE(ct_equal(alice->span(), bob->span()));
  // Each side combines its own secret with the other's public key, so equal results test
  // public_key and shared_secret together on fresh input.
  const auto alice_shared = x25519::shared_secret(alice->span(), x25519::public_key(bob->span()));
  const auto bob_shared = x25519::shared_secret(bob->span(), x25519::public_key(alice->span()));
  ASSERT_TRUE(alice_shared.has_value());
  ASSERT_TRUE(bob_shared.has_value());
  EXPECT_TRUE(ct_equal(alice_shared->span(), bob_shared->span()));
}

TEST(X25519, KeyGenerationReportsAFailingRandomSource) {
  // Built without arguments, the seam already fails the first draw. It has to stay in scope until
  // its counter is read.
  qor_zelvar_platform::random::testing::ScopedRandomFailure failing_source;
  const auto key = x25519::generate_secret_key();
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), Error::EntropySource);
  // Exactly one draw means that generation gives up at the first failure and does not retry.
  EXPECT_EQ(failing_source.draws_seen(), 1U);
}

}  // namespace
