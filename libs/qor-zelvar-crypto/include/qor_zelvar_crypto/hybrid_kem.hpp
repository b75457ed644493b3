#pragma once
// Hybrid ML-KEM-1024 + X25519 key encapsulation: key pairs from a 96-byte seed bundle, the key fragment,
// and the two generations of encapsulation (version 2 for the binary wire envelope, version 1 for JSON).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_platform/mlkem.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_crypto::hybrid_kem {

inline constexpr std::size_t kMlKemKeyBytes = qor_zelvar_platform::mlkem::kEncapsulationKeyBytes;
inline constexpr std::size_t kMlKemCiphertextBytes = qor_zelvar_platform::mlkem::kCiphertextBytes;
inline constexpr std::size_t kX25519Bytes = 32;
inline constexpr std::size_t kSeedBundleBytes = 96;
inline constexpr std::size_t kFragmentChars = 128;
inline constexpr std::size_t kTrafficKeyBytes = 40;
inline constexpr std::size_t kExtraKeyBytes = 32;

using SeedBundle = qor_zelvar_platform::secret::SecretArray<kSeedBundleBytes>;
// An optional 32-byte extra key of an encapsulation (PIN key or server key shard).
using ExtraKey = std::optional<std::span<const std::uint8_t, kExtraKeyBytes>>;

struct HybridPublicKey {
  std::vector<std::uint8_t> ml_kem_ek;  // 1568 bytes when valid; the operations check it
  std::array<std::uint8_t, kX25519Bytes> x25519_pk{};

  // Validated key from its two byte strings: lengths, then an all-zero X25519 key, then the ML-KEM modulus check.
  [[nodiscard]] static std::expected<HybridPublicKey, CryptoError> from_wire_bytes(std::span<const std::uint8_t> ek,
                                                                                  std::span<const std::uint8_t> x);
  // First 8 bytes of SHA-256("Qor-Zelvar-v1-Fingerprint" || ek || x25519_pk), as 16 lower-case hex digits.
  [[nodiscard]] std::string fingerprint_hex() const;

  friend bool operator==(const HybridPublicKey&, const HybridPublicKey&) = default;
};

struct HybridCiphertext {
  std::vector<std::uint8_t> ml_kem_ct;  // 1568 bytes when valid; checked on use
  std::array<std::uint8_t, kX25519Bytes> ephemeral_x25519_pk{};

  friend bool operator==(const HybridCiphertext&, const HybridCiphertext&) = default;
};

// The AES-256-GCM key (bytes 0..31) and the chunk nonce prefix (bytes 32..39); wiped when released.
class TrafficKeyMaterial {
 public:
  explicit TrafficKeyMaterial(qor_zelvar_platform::secret::SecretArray<kTrafficKeyBytes> okm) noexcept
      : okm_(std::move(okm)) {}

  [[nodiscard]] std::span<const std::uint8_t, 32> aes_key() const noexcept { return okm_.span().first<32>(); }
  [[nodiscard]] std::span<const std::uint8_t, 8> nonce_prefix() const noexcept { return okm_.span().last<8>(); }
  [[nodiscard]] std::span<const std::uint8_t, kTrafficKeyBytes> bytes() const noexcept { return okm_.span(); }

 private:
  qor_zelvar_platform::secret::SecretArray<kTrafficKeyBytes> okm_;
};

// A recipient's key pair; never copied, its secrets wiped when released. The bundle is its only serial form.
class HybridKeyPair {
 public:
  [[nodiscard]] static std::expected<HybridKeyPair, CryptoError> generate();
  [[nodiscard]] static HybridKeyPair from_seed_bundle(std::span<const std::uint8_t, kSeedBundleBytes> bundle);
  // Trims Unicode white space, then reads exactly 96 bytes of unpadded base64url.
  [[nodiscard]] static std::expected<HybridKeyPair, CryptoError> from_fragment_dk(std::string_view text);

  HybridKeyPair(HybridKeyPair&&) noexcept = default;
  HybridKeyPair& operator=(HybridKeyPair&&) noexcept = default;
  HybridKeyPair(const HybridKeyPair&) = delete;
  HybridKeyPair& operator=(const HybridKeyPair&) = delete;
  ~HybridKeyPair() = default;

  [[nodiscard]] SeedBundle to_seed_bundle() const;
  // The seed bundle as 128 characters of unpadded base64url.
  [[nodiscard]] std::string to_fragment_dk() const;

  [[nodiscard]] const HybridPublicKey& public_key() const noexcept { return public_; }
  [[nodiscard]] std::span<const std::uint8_t, qor_zelvar_platform::mlkem::kDecapsulationKeyBytes> ml_kem_dk() const noexcept {
    return ml_kem_dk_.span();
  }
  [[nodiscard]] std::span<const std::uint8_t, 64> ml_kem_seed() const noexcept { return ml_kem_seed_.span(); }
  [[nodiscard]] std::span<const std::uint8_t, kX25519Bytes> x25519_secret() const noexcept {
    return x25519_secret_.span();
  }

 private:
  HybridKeyPair() = default;

  HybridPublicKey public_;
  qor_zelvar_platform::mlkem::DecapsulationKey ml_kem_dk_;
  qor_zelvar_platform::secret::SecretArray<64> ml_kem_seed_;
  qor_zelvar_platform::secret::SecretArray<kX25519Bytes> x25519_secret_;
};

struct Encapsulation {
  HybridCiphertext ciphertext;
  TrafficKeyMaterial keys;
};

// Version 2: binds SHA-256 of the recipient's encapsulation key, an optional server shard and PIN key.
[[nodiscard]] std::expected<Encapsulation, CryptoError> encapsulate_v2(const HybridPublicKey& recipient,
                                                                       ExtraKey pin_key, ExtraKey server_shard);
[[nodiscard]] std::expected<TrafficKeyMaterial, CryptoError> decapsulate_v2(const HybridKeyPair& key_pair,
                                                                            const HybridCiphertext& ciphertext,
                                                                            ExtraKey pin_key, ExtraKey server_shard);

// Version 1: optional PIN key only, no hash of the encapsulation key.
[[nodiscard]] std::expected<Encapsulation, CryptoError> encapsulate_with_pin(const HybridPublicKey& recipient,
                                                                             ExtraKey pin_key);
[[nodiscard]] std::expected<TrafficKeyMaterial, CryptoError> decapsulate_with_pin(const HybridKeyPair& key_pair,
                                                                                  const HybridCiphertext& ciphertext,
                                                                                  ExtraKey pin_key);

using SharedSecretView = std::span<const std::uint8_t, 32>;

[[nodiscard]] std::expected<TrafficKeyMaterial, CryptoError> derive_traffic_keys_v2(
    SharedSecretView ss_k, SharedSecretView ss_x, ExtraKey server_shard, ExtraKey pin_key,
    std::span<const std::uint8_t> encapsulation_key, std::span<const std::uint8_t> ml_kem_ct,
    std::span<const std::uint8_t, kX25519Bytes> ephemeral_x25519_pk,
    std::span<const std::uint8_t, kX25519Bytes> recipient_x25519_pk);

[[nodiscard]] std::expected<TrafficKeyMaterial, CryptoError> derive_traffic_keys(
    SharedSecretView ss_k, SharedSecretView ss_x, ExtraKey pin_key, std::span<const std::uint8_t> ml_kem_ct,
    std::span<const std::uint8_t, kX25519Bytes> ephemeral_x25519_pk,
    std::span<const std::uint8_t, kX25519Bytes> recipient_x25519_pk);

}  // namespace qor_zelvar_crypto::hybrid_kem
