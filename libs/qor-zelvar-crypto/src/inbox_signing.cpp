/*
 * Derives an Ed25519 signing key for an inbox from the hybrid seed bundle and signs messages with
 * it. The bundle is hashed to a 32-byte seed, and expand_seed turns that seed into the scalar, the
 * nonce prefix and the public key for each operation. Signatures are deterministic, so no random
 * source is needed.
 */
#include "qor_zelvar_crypto/rendezvous/inbox_signing.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "qor_zelvar_platform/ed25519_group.hpp"
#include "qor_zelvar_platform/sha2.hpp"

namespace qor_zelvar_crypto::rendezvous {
namespace {

namespace group = qor_zelvar_platform::ed25519_group;
namespace secret = qor_zelvar_platform::secret;
namespace sha2 = qor_zelvar_platform::sha2;

// Separates this use of the bundle from its use as key material, so the signing seed is not itself
// a part of the bundle.
constexpr std::string_view kInboxSeedLabel = "Qor-Zelvar-v2-InboxEd25519Seed:";

// SHA-512 of secret input into a wiping buffer; the returned temporary is wiped at once.
secret::SecretArray<64> secret_sha512(std::span<const std::uint8_t> data) {
  sha2::Sha512Digest digest = sha2::sha512(data);
  secret::SecretArray<64> out{std::span<const std::uint8_t, 64>(digest)};
  // The digest is an ordinary array that would otherwise leave secret bytes on the stack.
  secret::wipe(digest);
  return out;
}

// The seed's expansion: h = SHA-512(seed), the clamped scalar s and the encoded public key A.
struct ExpandedSeed {
  secret::SecretArray<64> h;
  group::Scalar s;
  Ed25519PublicKey public_key{};
};

ExpandedSeed expand_seed(std::span<const std::uint8_t, kEd25519SeedBytes> seed) {
  secret::SecretArray<64> h = secret_sha512(seed);
  secret::SecretArray<32> a{h.span().first<32>()};
  // Clamping clears the low three bits of the first byte, clears the top bit of the last and sets
  // the bit below it. A first byte of 0xff becomes 0xf8; a last byte of 0x00 becomes 0x40 and 0xff
  // becomes 0x7f.
  a[0] &= 0xf8;
  a[31] &= 0x7f;
  a[31] |= 0x40;
  // Reducing modulo the group order leaves the public point unchanged, because the base point has
  // that order.
  group::Scalar s = group::reduce(a.span());
  const group::Point public_point = group::base_multiply(s);
  return ExpandedSeed{std::move(h), std::move(s), public_point.encoding()};
}

}  // namespace

Ed25519PublicKey ed25519_public_key_from_seed(std::span<const std::uint8_t, kEd25519SeedBytes> seed) {
  return expand_seed(seed).public_key;
}

Ed25519Signature ed25519_sign(std::span<const std::uint8_t, kEd25519SeedBytes> seed,
                              std::span<const std::uint8_t> message) {
  const ExpandedSeed expanded = expand_seed(seed);

  secret::SecretBytes nonce_input;
  nonce_input.reserve(32 + message.size());
  // The second half of h keys the nonce. It must stay secret and r must differ between messages,
  // since a known or repeated r reveals the private scalar.
  nonce_input.append(expanded.h.span().last<32>());
  nonce_input.append(message);
  const secret::SecretArray<64> nonce_hash = secret_sha512(nonce_input.span());
  const group::Scalar r = group::reduce_wide(nonce_hash.span());
  const group::PointEncoding big_r = group::base_multiply(r).encoding();

  std::vector<std::uint8_t> challenge_input;
  challenge_input.reserve(big_r.size() + expanded.public_key.size() + message.size());
  // The challenge hashes R, A and the message in this order, which a verifier repeats.
  challenge_input.insert(challenge_input.end(), big_r.begin(), big_r.end());
  challenge_input.insert(challenge_input.end(), expanded.public_key.begin(), expanded.public_key.end());
  challenge_input.insert(challenge_input.end(), message.begin(), message.end());
  const group::Scalar k = group::reduce_wide(sha2::sha512(challenge_input));

  // S = k * s + r modulo the group order; the signature is R followed by S.
  const group::Scalar big_s = group::multiply_add(k, expanded.s, r);
  Ed25519Signature signature{};
  std::ranges::copy(big_r, signature.begin());
  std::ranges::copy(big_s.bytes(), signature.begin() + group::kPointBytes);
  return signature;
}

InboxSigningPair derive_inbox_ed25519_from_seed96(
    std::span<const std::uint8_t, hybrid_kem::kSeedBundleBytes> seed_bundle) {
  sha2::Sha256 hash;
  hash.update(kInboxSeedLabel).update(seed_bundle);
  sha2::Sha256Digest digest = hash.finish();
  InboxSigningPair pair{Ed25519Seed{std::span<const std::uint8_t, kEd25519SeedBytes>(digest)}, {}};
  secret::wipe(digest);
  // Computed from the stored seed, so the two halves of the pair always match.
  pair.public_key = ed25519_public_key_from_seed(pair.seed.span());
  return pair;
}

}  // namespace qor_zelvar_crypto::rendezvous
