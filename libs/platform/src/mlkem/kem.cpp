// ML-KEM-1024 key generation, encapsulation and decapsulation (FIPS 203, sections 6 and 7).
#include "mlkem/keccak.hpp"
#include "mlkem/kpke.hpp"
#include "mlkem/poly.hpp"
#include "qor_zelvar_platform/mlkem.hpp"
#include "qor_zelvar_platform/random.hpp"

namespace qor_zelvar_platform::mlkem {
namespace {

using namespace detail;

// The KEM passes its own keys and ciphertexts straight to the K-PKE functions, so the sizes must
// agree.
static_assert(kPkeEncryptionKeyBytes == kEncapsulationKeyBytes);
static_assert(kPkeCiphertextBytes == kCiphertextBytes);

// Offsets inside the decapsulation key dk = dk_pke || ek || H(ek) || z.
constexpr std::size_t kDkEkOffset = kPkeDecryptionKeyBytes;
constexpr std::size_t kDkHashOffset = kDkEkOffset + kEncapsulationKeyBytes;
constexpr std::size_t kDkZOffset = kDkHashOffset + 32;
// Ties the four parts to the public key size, so a changed offset fails to compile.
static_assert(kDkZOffset + 32 == kDecapsulationKeyBytes);

// Copies `from` over `to` when `mask` is 0xff and leaves `to` when it is 0x00, without branching.
void conditional_copy(std::span<std::uint8_t, 32> to, std::span<const std::uint8_t, 32> from, std::uint8_t mask) noexcept {
  // With mask 0xff the two copies of to[i] cancel and leave from[i]; with 0x00 nothing is flipped.
  // Other masks would mix bits of both.
  for (std::size_t i = 0; i < 32; ++i) to[i] = static_cast<std::uint8_t>(to[i] ^ (mask & (to[i] ^ from[i])));
}

// 0xff when the two ciphertexts differ anywhere, else 0x00; examines every byte.
std::uint8_t differ_mask(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  // Differences are ORed together without an early exit, so the running time does not tell where
  // the first one lies. The loop runs over a's length, so b must be at least as long. An
  // accumulated 1 gives (1 + 255) >> 8 = 1, and 0 - 1 has all bits set.
  unsigned accumulated = 0;
  for (std::size_t i = 0; i < a.size(); ++i) accumulated |= static_cast<unsigned>(a[i] ^ b[i]);
  // 0 -> 0x00, 1..255 -> 0xff.
  return static_cast<std::uint8_t>(0U - ((accumulated + 0xffU) >> 8));
}

// ML-KEM.Encaps_internal (Algorithm 17) on an already checked key.
Encapsulation encaps_checked(std::span<const std::uint8_t, kEncapsulationKeyBytes> ek,
                             std::span<const std::uint8_t, 32> m) noexcept {
  std::array<std::uint8_t, 32> h_ek{};
  sha3_256(ek, {}, h_ek);
  secret::SecretArray<64> k_r;
  // The first half becomes the shared secret and the second the encryption randomness. Deriving
  // both from m and the key's hash is what lets decapsulation repeat the encryption exactly.
  sha3_512(m, h_ek, k_r.span());
  Encapsulation result{};
  k_pke_encrypt(ek, m, k_r.span().last<32>(), result.ciphertext);
  result.shared_secret = SharedSecret(k_r.span().first<32>());
  return result;
}

}  // namespace

// Deterministic: the same d and z give the same pair.
KeyPair keygen_internal(std::span<const std::uint8_t, kSeedBytes> d, std::span<const std::uint8_t, kSeedBytes> z) {
  KeyPair pair{};
  auto dk = pair.dk.span();
  k_pke_keygen(d, pair.ek, dk.first<kPkeDecryptionKeyBytes>());
  // Must follow k_pke_keygen, which fills in pair.ek; the hash below likewise needs the finished
  // key.
  std::copy(pair.ek.begin(), pair.ek.end(), dk.begin() + kDkEkOffset);
  sha3_256(pair.ek, {}, dk.subspan<kDkHashOffset, 32>());
  std::copy(z.begin(), z.end(), dk.begin() + kDkZOffset);
  return pair;
}

bool check_encapsulation_key(std::span<const std::uint8_t> ek) noexcept {
  // The size test comes first because taking the prefix of a shorter span is undefined. Only the
  // encoded polynomials are range-checked, since 12 bits can hold values up to 4095 while the
  // modulus is 3329; the trailing rho may be any bytes.
  return ek.size() == kEncapsulationKeyBytes && is_reduced_encoding12(ek.first(kPolyVecBytes));
}

bool check_decapsulation_key(std::span<const std::uint8_t> dk) {
  if (dk.size() != kDecapsulationKeyBytes) return false;
  std::array<std::uint8_t, 32> h{};
  sha3_256(dk.subspan(kDkEkOffset, kEncapsulationKeyBytes), {}, h);
  // Compares the stored hash with one recomputed from the embedded ek, so a mismatch between those
  // two parts is caught before use.
  return secret::ct_equal(h, dk.subspan(kDkHashOffset, 32));
}

std::expected<Encapsulation, Error> encaps_internal(std::span<const std::uint8_t> ek,
                                                    std::span<const std::uint8_t, kSeedBytes> m) {
  if (!check_encapsulation_key(ek)) return std::unexpected(Error::InvalidKey);
  return encaps_checked(ek.first<kEncapsulationKeyBytes>(), m);
}

std::expected<Encapsulation, Error> encaps(std::span<const std::uint8_t> ek) {
  if (!check_encapsulation_key(ek)) return std::unexpected(Error::InvalidKey);
  secret::SecretArray<kSeedBytes> m;
  // On failure the call stops here, so nothing is ever encrypted under an unfilled m.
  if (!random::fill_random(m.span())) return std::unexpected(Error::EntropySource);
  return encaps_checked(ek.first<kEncapsulationKeyBytes>(), m.span());
}

std::expected<SharedSecret, Error> decaps(std::span<const std::uint8_t> dk, std::span<const std::uint8_t> c) {
  if (c.size() != kCiphertextBytes) return std::unexpected(Error::InvalidLength);
  // This is the last error return. A ciphertext of the right length that was not properly made
  // still yields a secret, just not the sender's.
  if (!check_decapsulation_key(dk)) return std::unexpected(Error::InvalidKey);
  const auto dk_pke = dk.first<kPkeDecryptionKeyBytes>();
  const auto ek_pke = dk.subspan(kDkEkOffset).first<kEncapsulationKeyBytes>();
  const auto h = dk.subspan(kDkHashOffset).first<32>();
  const auto z = dk.subspan(kDkZOffset).first<32>();
  const auto ciphertext = c.first<kCiphertextBytes>();

  secret::SecretArray<32> m_prime;
  k_pke_decrypt(dk_pke, ciphertext, m_prime.span());
  secret::SecretArray<64> k_r;
  sha3_512(m_prime.span(), h, k_r.span());
  SharedSecret k_bar;
  // The rejection secret is computed for every ciphertext, before the comparison, so that timing
  // does not show which result is used. Depending on z and the ciphertext, it is the same on each
  // retry.
  shake256(z, ciphertext, k_bar.span());

  // Re-encryption under a key taken from dk, which carries its own ek; the stored ek passed the hash check.
  std::array<std::uint8_t, kCiphertextBytes> c_prime{};
  k_pke_encrypt(ek_pke, m_prime.span(), k_r.span().last<32>(), c_prime);

  SharedSecret result(k_r.span().first<32>());
  // Starts from the regular secret and overwrites it with k_bar if re-encryption gave other bytes,
  // without branching on the outcome.
  conditional_copy(result.span(), k_bar.span(), differ_mask(ciphertext, c_prime));
  // c_prime depends on the decrypted message and is a plain array, so it needs an explicit wipe.
  secret::wipe(c_prime);
  return result;
}

}  // namespace qor_zelvar_platform::mlkem
