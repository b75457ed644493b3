/*
 * Agrees on traffic keys by combining an ML-KEM-1024 secret with an X25519 secret, so the result
 * depends on both. Sender and recipient run encapsulate and decapsulate, which meet in combine;
 * from there a SHA-256 salt over the public values and the concatenated secrets go through HKDF.
 * Two generations share this path and differ in their labels, in what the salt covers and in how
 * optional keys are added. Key pairs are built from one seed bundle, which is also the form they
 * are exported in.
 */
#include "qor_zelvar_crypto/hybrid_kem.hpp"

#include <string_view>

#include "qor_zelvar_crypto/envelope.hpp"
#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/hkdf.hpp"
#include "qor_zelvar_platform/random.hpp"
#include "qor_zelvar_platform/sha2.hpp"
#include "qor_zelvar_platform/text.hpp"
#include "qor_zelvar_platform/x25519.hpp"

namespace qor_zelvar_crypto::hybrid_kem {
namespace {

namespace base64 = qor_zelvar_platform::base64;
namespace hkdf = qor_zelvar_platform::hkdf;
namespace mlkem = qor_zelvar_platform::mlkem;
namespace secret = qor_zelvar_platform::secret;
namespace sha2 = qor_zelvar_platform::sha2;
namespace x25519 = qor_zelvar_platform::x25519;

constexpr std::string_view kFingerprintLabel = "Qor-Zelvar-v1-Fingerprint";
// The labels are hash and HKDF input, so changing a single character yields different keys and
// existing envelopes no longer open.
constexpr std::string_view kSaltLabelV2 = "Qor-Zelvar-v2-CFRG-HybridSalt";
constexpr std::string_view kInfoV2 = "Qor-Zelvar-v2-Hybrid-MLKEM1024-X25519-SplitKey-AES256GCM";
constexpr std::string_view kSaltLabelV1 = "Qor-Zelvar-v1-HybridSalt";
constexpr std::string_view kInfoV1WithPin = "Qor-Zelvar-v1-Hybrid-MLKEM1024-X25519-PIN-AES256GCM";
constexpr std::string_view kInfoV1 = "Qor-Zelvar-v1-Hybrid-MLKEM1024-X25519-AES256GCM";

// Picks the derivation in combine; the key agreement steps before it are the same for both.
enum class Generation { V1, V2 };

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Extracts a pseudorandom key from the salt and the secrets, then expands it to kTrafficKeyBytes
// in one output. The info text separates uses: the same secrets under another info give unrelated
// keys.
std::expected<TrafficKeyMaterial, CryptoError> expand_traffic_keys(std::span<const std::uint8_t, 32> salt,
                                                                   std::span<const std::uint8_t> ikm,
                                                                   std::string_view info) {
  const hkdf::Prk prk = hkdf::extract(salt, ikm);
  secret::SecretArray<kTrafficKeyBytes> okm;
  if (!hkdf::expand(prk, as_bytes(info), okm.span())) return std::unexpected(CryptoError::HkdfExpansion);
  return TrafficKeyMaterial(std::move(okm));
}

// The modulus check covers the length too: a key that is not 1568 bytes fails it.
bool is_valid_encapsulation_key(std::span<const std::uint8_t> ek) { return mlkem::check_encapsulation_key(ek); }

std::expected<TrafficKeyMaterial, CryptoError> combine(Generation generation, SharedSecretView ss_k,
                                                       SharedSecretView ss_x, ExtraKey pin_key, ExtraKey server_shard,
                                                       const HybridPublicKey& recipient,
                                                       const HybridCiphertext& ciphertext) {
  if (generation == Generation::V2) {
    // The shard goes before the PIN here, while this function's own parameters have the PIN first.
    // Both are ExtraKey, so swapping them would compile and silently derive other keys.
    return derive_traffic_keys_v2(ss_k, ss_x, server_shard, pin_key, recipient.ml_kem_ek, ciphertext.ml_kem_ct,
                                  ciphertext.ephemeral_x25519_pk, recipient.x25519_pk);
  }
  // V1 has no place for a server shard, so the argument is not used; the V1 entry points pass
  // none.
  return derive_traffic_keys(ss_k, ss_x, pin_key, ciphertext.ml_kem_ct, ciphertext.ephemeral_x25519_pk,
                             recipient.x25519_pk);
}

std::expected<Encapsulation, CryptoError> encapsulate(Generation generation, const HybridPublicKey& recipient,
                                                      ExtraKey pin_key, ExtraKey server_shard) {
  // Checked before any randomness is drawn, so a bad recipient key costs nothing more.
  if (!is_valid_encapsulation_key(recipient.ml_kem_ek)) return std::unexpected(CryptoError::InvalidEncapsulationKey);

  // A fresh X25519 key for each call; its public half travels in the ciphertext and the secret
  // half is not returned.
  auto ephemeral_secret = x25519::generate_secret_key();
  if (!ephemeral_secret) return std::unexpected(CryptoError::EntropySource);
  HybridCiphertext ciphertext;
  ciphertext.ephemeral_x25519_pk = x25519::public_key(ephemeral_secret->span());

  // A low-order recipient key surfaces here, before the ML-KEM draw, as the degenerate-secret error.
  auto ss_x = x25519::shared_secret(ephemeral_secret->span(), recipient.x25519_pk);
  if (!ss_x) return std::unexpected(CryptoError::DegenerateSharedSecret);

  auto kem = mlkem::encaps(recipient.ml_kem_ek);
  if (!kem) {
    // Running out of entropy is kept apart from the other failures, which are put down to the
    // recipient's key.
    return std::unexpected(kem.error() == qor_zelvar_platform::Error::EntropySource
                               ? CryptoError::EntropySource
                               : CryptoError::InvalidEncapsulationKey);
  }
  ciphertext.ml_kem_ct.assign(kem->ciphertext.begin(), kem->ciphertext.end());

  // Both ciphertext fields must be filled by now, because they are hashed into the salt. The
  // recipient hashes what it received, so a difference in either field leads to different keys.
  auto keys = combine(generation, kem->shared_secret.span(), ss_x->span(), pin_key, server_shard, recipient,
                      ciphertext);
  if (!keys) return std::unexpected(keys.error());
  return Encapsulation{std::move(ciphertext), std::move(*keys)};
}

std::expected<TrafficKeyMaterial, CryptoError> decapsulate(Generation generation, const HybridKeyPair& key_pair,
                                                           const HybridCiphertext& ciphertext, ExtraKey pin_key,
                                                           ExtraKey server_shard) {
  // The vector can have any length, so its size is checked before the decapsulation.
  if (ciphertext.ml_kem_ct.size() != kMlKemCiphertextBytes) return std::unexpected(CryptoError::InvalidCiphertext);

  auto ss_x = x25519::shared_secret(key_pair.x25519_secret(), ciphertext.ephemeral_x25519_pk);
  if (!ss_x) return std::unexpected(CryptoError::DegenerateSharedSecret);

  // ML-KEM rejects implicitly: an altered ciphertext of the right length yields an unrelated
  // secret instead of an error. Such a mismatch shows up later, when the derived keys fail to
  // authenticate the data.
  auto ss_k = mlkem::decaps(key_pair.ml_kem_dk(), ciphertext.ml_kem_ct);
  if (!ss_k) return std::unexpected(CryptoError::InvalidCiphertext);

  // The recipient's public half comes from its own key pair, so an envelope made for another
  // public key derives different keys here.
  return combine(generation, ss_k->span(), ss_x->span(), pin_key, server_shard, key_pair.public_key(), ciphertext);
}

// One flag byte, then the key when present: keeps "absent" and "present" inputs of different lengths apart.
void append_flagged_key(secret::SecretBytes& ikm, ExtraKey key) {
  // A shard without a PIN gives 01, shard, 00, while a PIN without a shard gives 00, 01, PIN. The
  // same key bytes in the other role therefore produce different input.
  const std::uint8_t flag = key ? 0x01 : 0x00;
  ikm.append(std::span(&flag, 1));
  if (key) ikm.append(*key);
}

}  // namespace

// Builds a public key from raw parts, with the cheap length and zero tests ahead of the modulus
// check. The parts are copied, so the caller's buffers may go away afterwards.
std::expected<HybridPublicKey, CryptoError> HybridPublicKey::from_wire_bytes(std::span<const std::uint8_t> ek,
                                                                            std::span<const std::uint8_t> x) {
  if (ek.size() != kMlKemKeyBytes || x.size() != kX25519Bytes) {
    return std::unexpected(CryptoError::InvalidEncapsulationKey);
  }
  // An all-zero X25519 key would lead to an all-zero shared secret. Other low-order points pass
  // here and are caught by the key agreement in encapsulate.
  if (secret::ct_is_zero(x)) return std::unexpected(CryptoError::DegenerateSharedSecret);
  if (!is_valid_encapsulation_key(ek)) return std::unexpected(CryptoError::InvalidEncapsulationKey);
  HybridPublicKey key;
  key.ml_kem_ek.assign(ek.begin(), ek.end());
  std::copy(x.begin(), x.end(), key.x25519_pk.begin());
  return key;
}

// Hashes the label and both public keys, then keeps the first 8 of 32 digest bytes, which gives 16
// hex digits. It is meant for comparing keys by eye and is too short to stand in for the key.
std::string HybridPublicKey::fingerprint_hex() const {
  sha2::Sha256 hash;
  const auto digest = hash.update(kFingerprintLabel).update(ml_kem_ek).update(x25519_pk).finish();
  return envelope::hex_encode_bytes(std::span(digest).first(8));
}

// Random bytes go in as a seed bundle, so a generated pair and a restored one are built by the
// same code.
std::expected<HybridKeyPair, CryptoError> HybridKeyPair::generate() {
  SeedBundle bundle;
  if (!qor_zelvar_platform::random::fill_random(bundle.span())) return std::unexpected(CryptoError::EntropySource);
  return from_seed_bundle(bundle.span());
}

// Deterministic: the same bundle always gives the same pair. Bytes 0 to 31 are d and 32 to 63 are
// z, the two ML-KEM seeds, and 64 to 95 are the X25519 secret. Reordering them would turn stored
// bundles into different keys.
HybridKeyPair HybridKeyPair::from_seed_bundle(std::span<const std::uint8_t, kSeedBundleBytes> bundle) {
  HybridKeyPair pair;
  const auto d = bundle.subspan<0, 32>();
  const auto z = bundle.subspan<32, 32>();
  const auto x_secret = bundle.subspan<64, 32>();

  mlkem::KeyPair kem = mlkem::keygen_internal(d, z);
  pair.public_.ml_kem_ek.assign(kem.ek.begin(), kem.ek.end());
  pair.ml_kem_dk_ = std::move(kem.dk);
  // The seed is kept beside the expanded key because to_seed_bundle exports the seed, not the
  // expansion.
  pair.ml_kem_seed_ = secret::SecretArray<64>(bundle.subspan<0, 64>());
  pair.x25519_secret_ = secret::SecretArray<kX25519Bytes>(x_secret);
  pair.public_.x25519_pk = x25519::public_key(x_secret);
  return pair;
}

// Reverses to_fragment_dk. Surrounding whitespace is tolerated, but undecodable text and a wrong
// decoded length both end in the same error.
std::expected<HybridKeyPair, CryptoError> HybridKeyPair::from_fragment_dk(std::string_view text) {
  const auto decoded = base64::decode_secret(qor_zelvar_platform::text::trim_unicode_whitespace(text),
                                             base64::Variant::UrlSafeNoPad);
  if (!decoded || decoded->size() != kSeedBundleBytes) return std::unexpected(CryptoError::InvalidEncapsulationKey);
  return from_seed_bundle(std::span<const std::uint8_t, kSeedBundleBytes>(decoded->data(), kSeedBundleBytes));
}

SeedBundle HybridKeyPair::to_seed_bundle() const {
  SeedBundle bundle;
  std::copy(ml_kem_seed_.span().begin(), ml_kem_seed_.span().end(), bundle.span().begin());
  // Offset 64 follows the two 32-byte ML-KEM seeds, matching the split in from_seed_bundle.
  std::copy(x25519_secret_.span().begin(), x25519_secret_.span().end(), bundle.span().begin() + 64);
  return bundle;
}

// The returned text is the complete private key in a plain string, so keeping it secret is up to
// the caller.
std::string HybridKeyPair::to_fragment_dk() const {
  const SeedBundle bundle = to_seed_bundle();
  return base64::encode(bundle.span(), base64::Variant::UrlSafeNoPad);
}

std::expected<TrafficKeyMaterial, CryptoError> derive_traffic_keys_v2(
    SharedSecretView ss_k, SharedSecretView ss_x, ExtraKey server_shard, ExtraKey pin_key,
    std::span<const std::uint8_t> encapsulation_key, std::span<const std::uint8_t> ml_kem_ct,
    std::span<const std::uint8_t, kX25519Bytes> ephemeral_x25519_pk,
    std::span<const std::uint8_t, kX25519Bytes> recipient_x25519_pk) {
  // The recipient's ML-KEM key enters the salt as a 32-byte digest. V1 leaves this key out of its
  // salt.
  const sha2::Sha256Digest h_ek = sha2::sha256(encapsulation_key);
  sha2::Sha256 salt_hash;
  salt_hash.update(kSaltLabelV2).update(h_ek).update(ml_kem_ct).update(ephemeral_x25519_pk).update(recipient_x25519_pk);
  const sha2::Sha256Digest salt = salt_hash.finish();

  secret::SecretBytes ikm;
  // Room for two secrets and two flagged keys, the largest possible input, so appending need not
  // move secrets to a new buffer.
  ikm.reserve(32 + 32 + 2 * (1 + kExtraKeyBytes));
  // The order of the appends is part of the format; both sides must feed the same bytes.
  ikm.append(ss_k);
  ikm.append(ss_x);
  append_flagged_key(ikm, server_shard);  // the shard part always precedes the PIN part
  append_flagged_key(ikm, pin_key);
  return expand_traffic_keys(salt, ikm.span(), kInfoV2);
}

std::expected<TrafficKeyMaterial, CryptoError> derive_traffic_keys(
    SharedSecretView ss_k, SharedSecretView ss_x, ExtraKey pin_key, std::span<const std::uint8_t> ml_kem_ct,
    std::span<const std::uint8_t, kX25519Bytes> ephemeral_x25519_pk,
    std::span<const std::uint8_t, kX25519Bytes> recipient_x25519_pk) {
  sha2::Sha256 salt_hash;
  salt_hash.update(kSaltLabelV1).update(ml_kem_ct).update(ephemeral_x25519_pk).update(recipient_x25519_pk);
  const sha2::Sha256Digest salt = salt_hash.finish();

  secret::SecretBytes ikm;
  ikm.reserve(32 + 32 + kExtraKeyBytes);
  ikm.append(ss_k);
  ikm.append(ss_x);
  // No flag byte marks the PIN here. The two cases are told apart by the input length and by the
  // info text chosen below.
  if (pin_key) ikm.append(*pin_key);
  return expand_traffic_keys(salt, ikm.span(), pin_key ? kInfoV1WithPin : kInfoV1);
}

// Recipient and sender must supply the same PIN key and shard, each present or absent alike, or
// the derived keys differ without an error from this layer.
std::expected<Encapsulation, CryptoError> encapsulate_v2(const HybridPublicKey& recipient, ExtraKey pin_key,
                                                         ExtraKey server_shard) {
  return encapsulate(Generation::V2, recipient, pin_key, server_shard);
}

std::expected<TrafficKeyMaterial, CryptoError> decapsulate_v2(const HybridKeyPair& key_pair,
                                                              const HybridCiphertext& ciphertext, ExtraKey pin_key,
                                                              ExtraKey server_shard) {
  return decapsulate(Generation::V2, key_pair, ciphertext, pin_key, server_shard);
}

// The V1 entry point; without a PIN key it is the plain hybrid exchange.
std::expected<Encapsulation, CryptoError> encapsulate_with_pin(const HybridPublicKey& recipient, ExtraKey pin_key) {
  return encapsulate(Generation::V1, recipient, pin_key, std::nullopt);
}

std::expected<TrafficKeyMaterial, CryptoError> decapsulate_with_pin(const HybridKeyPair& key_pair,
                                                                    const HybridCiphertext& ciphertext,
                                                                    ExtraKey pin_key) {
  return decapsulate(Generation::V1, key_pair, ciphertext, pin_key, std::nullopt);
}

}  // namespace qor_zelvar_crypto::hybrid_kem
