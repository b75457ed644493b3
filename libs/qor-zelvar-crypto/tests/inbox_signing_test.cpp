/*
 * Checks Ed25519 key derivation and signing for inboxes against answers reached another way: RFC
 * 8032 vectors, libsodium, and a hash assembled by hand with OpenSSL. The signing tests compare
 * exact bytes, which works because Ed25519 signing uses no randomness. The derivation tests turn a
 * 96-byte bundle into an inbox key pair and rebuild its seed through reference_inbox_seed. The
 * fixture has to initialise libsodium before a test body runs.
 */
#include "qor_zelvar_crypto/rendezvous/inbox_signing.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_platform/hex.hpp"
#include "vectors.hpp"

namespace {

namespace rendezvous = qor_zelvar_crypto::rendezvous;
using qor_zelvar_platform::hex::encode;

// A wrong length is recorded as a non-fatal failure and execution goes on, so the copy is clamped
// to the shorter size; a 31-byte input would leave the last seed byte zero.
std::array<std::uint8_t, 32> seed_from(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> seed{};
  EXPECT_EQ(bytes.size(), seed.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), seed.size()), seed.begin());
  return seed;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// libsodium's Ed25519 (crypto_sign_ed25519_*) is the independent implementation these tests compare with.
struct LibsodiumSignature {
  std::array<std::uint8_t, crypto_sign_ed25519_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_ed25519_BYTES> signature{};
};

// libsodium expands the 32-byte seed into a 64-byte secret key, the seed followed by the public
// key, and signs with that. The length pointer may be null because a detached signature is always
// 64 bytes.
LibsodiumSignature libsodium_sign(const std::array<std::uint8_t, 32>& seed, std::span<const std::uint8_t> message) {
  LibsodiumSignature out;
  std::array<std::uint8_t, crypto_sign_ed25519_SECRETKEYBYTES> secret_key{};
  EXPECT_EQ(crypto_sign_ed25519_seed_keypair(out.public_key.data(), secret_key.data(), seed.data()), 0);
  EXPECT_EQ(
      crypto_sign_ed25519_detached(out.signature.data(), nullptr, message.data(), message.size(), secret_key.data()),
      0);
  // An ordinary memset of a buffer that is about to die may be optimised away; sodium_memzero is
  // not.
  sodium_memzero(secret_key.data(), secret_key.size());
  return out;
}

bool libsodium_verifies(std::span<const std::uint8_t, 64> signature, std::span<const std::uint8_t> message,
                        std::span<const std::uint8_t, 32> public_key) {
  return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

class InboxSigning : public testing::Test {
 protected:
  // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so
  // anything from 0 up is good.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(InboxSigning, ReproducesEveryRfc8032TestVector) {
  const auto file = qz_test::load_vector_json("rfc8032_ed25519.json");
  // Without the pinned count, an empty list would skip the loop and pass.
  ASSERT_EQ(file["tests"].size(), 5U);
  for (const auto& test : file["tests"]) {
    const auto seed = seed_from(qz_test::unhex(test["secretKey"].get<std::string>()));
    const auto message = qz_test::unhex(test["message"].get<std::string>());
    EXPECT_EQ(encode(rendezvous::ed25519_public_key_from_seed(seed)), test["publicKey"].get<std::string>())
        << test["name"];
    EXPECT_EQ(encode(rendezvous::ed25519_sign(seed, message)), test["signature"].get<std::string>()) << test["name"];
  }
}

TEST_F(InboxSigning, AgreesWithLibsodiumOnRandomSeedsAndMessages) {
  std::mt19937_64 generator(11);
  std::uniform_int_distribution<int> byte(0, 255);
  // Ed25519's challenge hash puts 64 bytes, R and the public key, before the message, so lengths
  // 63 and 64 give 127 and 128 bytes, just short of and exactly one SHA-512 block. Sixty rounds
  // use each length six or seven times.
  const std::array<std::size_t, 9> lengths{0, 1, 31, 32, 63, 64, 127, 1000, 70000};
  for (int round = 0; round < 60; ++round) {
    std::array<std::uint8_t, 32> seed{};
    for (auto& b : seed) b = static_cast<std::uint8_t>(byte(generator));
    std::vector<std::uint8_t> message(lengths[static_cast<std::size_t>(round) % lengths.size()]);
    for (auto& b : message) b = static_cast<std::uint8_t>(byte(generator));

    const auto theirs = libsodium_sign(seed, message);
    const auto public_key = rendezvous::ed25519_public_key_from_seed(seed);
    const auto signature = rendezvous::ed25519_sign(seed, message);
    const std::string context = "seed " + encode(seed) + ", message of " + std::to_string(message.size()) + " bytes";
    EXPECT_EQ(public_key, theirs.public_key) << context;
    EXPECT_EQ(signature, theirs.signature) << context;
    EXPECT_TRUE(libsodium_verifies(signature, message, public_key)) << context;

    // The oracle is not a rubber stamp: a changed signature or message fails its verification.
    auto altered = signature;
    // The round number picks the byte, so rounds 0 to 31 damage R and rounds 32 to 59 damage S.
    altered[static_cast<std::size_t>(round) % altered.size()] ^= 0x01;
    EXPECT_FALSE(libsodium_verifies(altered, message, public_key)) << context;
    message.push_back(0x00);
    EXPECT_FALSE(libsodium_verifies(signature, message, public_key)) << context;
  }
}

TEST_F(InboxSigning, ConsumeRequestSignaturesAreDeterministicAndBindTheTimeAndInbox) {
  const auto seed = seed_from(qz_test::unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  const auto public_key = rendezvous::ed25519_public_key_from_seed(seed);
  const std::string inbox_id = "ed25519_" + encode(public_key);
  const auto request = bytes_of("Qor-Zelvar-InboxConsume:" + inbox_id + ":1733100000");
  const auto later = bytes_of("Qor-Zelvar-InboxConsume:" + inbox_id + ":1733100001");
  // Sixty-four zeros match the length of a hex-encoded key, so this request differs from the first
  // in the characters of the id alone.
  const auto other_inbox = bytes_of("Qor-Zelvar-InboxConsume:ed25519_" + std::string(64, '0') + ":1733100000");

  const auto signature = rendezvous::ed25519_sign(seed, request);
  EXPECT_EQ(rendezvous::ed25519_sign(seed, request), signature);
  EXPECT_TRUE(libsodium_verifies(signature, request, public_key));
  for (const auto& other : {later, other_inbox}) {
    EXPECT_NE(rendezvous::ed25519_sign(seed, other), signature);
    EXPECT_FALSE(libsodium_verifies(signature, other, public_key));
  }
}

// The 31-byte label and the 96-byte bundle are hashed as one 127-byte input; the SHA-256 digest is
// 32 bytes, exactly the size of an Ed25519 seed.
std::array<std::uint8_t, 32> reference_inbox_seed(std::span<const std::uint8_t, 96> bundle) {
  std::vector<std::uint8_t> input = bytes_of("Qor-Zelvar-v2-InboxEd25519Seed:");
  input.insert(input.end(), bundle.begin(), bundle.end());
  std::array<std::uint8_t, 32> digest{};
  SHA256(input.data(), input.size(), digest.data());
  return digest;
}

TEST_F(InboxSigning, InboxPairIsTheLabelledHashOfTheBundleAndItsLibsodiumPublicKey) {
  std::array<std::uint8_t, 96> bundle{};
  // Multiplying by an odd number modulo 256 gives 96 different bytes (5, 42, 79 and on), so a
  // dropped or swapped byte changes the hash.
  for (std::size_t i = 0; i < bundle.size(); ++i) bundle[i] = static_cast<std::uint8_t>(i * 37 + 5);

  const auto pair = rendezvous::derive_inbox_ed25519_from_seed96(bundle);
  const auto expected_seed = reference_inbox_seed(bundle);
  EXPECT_EQ(encode(pair.seed.span()), encode(expected_seed));
  EXPECT_EQ(pair.public_key, libsodium_sign(expected_seed, {}).public_key);

  const auto again = rendezvous::derive_inbox_ed25519_from_seed96(bundle);
  EXPECT_EQ(encode(again.seed.span()), encode(pair.seed.span()));
  EXPECT_EQ(again.public_key, pair.public_key);
}

TEST_F(InboxSigning, ChangingAnyByteOfTheBundleGivesAnUnrelatedInboxKey) {
  std::array<std::uint8_t, 96> bundle{};
  const auto original = rendezvous::derive_inbox_ed25519_from_seed96(bundle);
  // ML-KEM seed d, ML-KEM seed z and the X25519 secret alike.
  for (const std::size_t position :
       {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}, std::size_t{64}, std::size_t{95}}) {
    // The six positions are the first and last byte of each 32-byte part, so a derivation that
    // skipped a part or cut one short would give an unchanged key here and fail.
    auto changed = bundle;
    changed[position] ^= 0x01;
    const auto pair = rendezvous::derive_inbox_ed25519_from_seed96(changed);
    EXPECT_EQ(encode(pair.seed.span()), encode(reference_inbox_seed(changed))) << position;
    EXPECT_NE(encode(pair.seed.span()), encode(original.seed.span())) << position;
    EXPECT_NE(pair.public_key, original.public_key) << position;
  }
}

}  // namespace
