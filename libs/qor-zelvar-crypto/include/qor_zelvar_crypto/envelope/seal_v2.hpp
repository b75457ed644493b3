/*
 * Sealing returns a report and opening returns the payload, and either may fail with a CryptoError
 * instead. The report's wire bytes are the input for opening, which also needs the same recipient
 * key pair. A PIN and a server shard travel outside those bytes, so the caller must deliver them
 * separately.
 */
#pragma once
// The one-time link path: seal a payload into a version 2 wire envelope with every value the relay service
// needs to guard it, and open such an envelope again.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor_zelvar_crypto/envelope/frames.hpp"
#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_crypto::envelope {

// These four values are also fields of the wire envelope.
struct SealPolicyV2 {
  std::uint64_t expires_at_unix = 0;  // 0: no expiry
  bool burn_on_receive = false;
  bool view_only_no_save = false;
  bool requires_server_shard = false;

  friend bool operator==(const SealPolicyV2&, const SealPolicyV2&) = default;
};

struct SealReportV2 {
  std::vector<std::uint8_t> wire_bytes;
  std::string envelope_id_hex;
  std::string unseal_verifier_hex;
  std::string duress_verifier_hex;
  std::string panic_burn_token_hex;
  // Computed over the token's lower-cased hex text, whereas an unseal verifier hashes the decoded
  // proof bytes.
  std::string panic_verifier_hex;
  SealPolicyV2 policy;
  std::uint64_t chunk_count = 0;
  std::uint64_t original_bytes = 0;
  std::uint64_t compressed_body_bytes = 0;
  bool was_compressed = false;
  bool pin_configured = false;
  bool duress_configured = false;
  std::optional<qor_zelvar_platform::secret::SecretArray<32>> server_shard;  // present exactly when required
};

struct UnsealedPayloadV2 {
  PayloadMetadata metadata;
  SealPolicyV2 policy;
  qor_zelvar_platform::secret::SecretBytes payload;
};

// Takes the whole key pair because unseal proofs derive from the seed bundle, which a public key
// cannot supply. The two PINs share a type, as do the two trailing flags, so swapped arguments
// still compile.
[[nodiscard]] std::expected<SealReportV2, CryptoError> seal_v2_binary_with_report(
    const hybrid_kem::HybridKeyPair& recipient, std::uint8_t mode_id, const PayloadMetadata& metadata,
    std::span<const std::uint8_t> payload, const SealPolicyV2& policy, std::optional<std::string_view> pin,
    std::optional<std::string_view> duress_pin, bool compress, bool anonymize_file_name);

// The caller supplies the clock as Unix time, the unit of the policy's expiry.
[[nodiscard]] std::expected<UnsealedPayloadV2, CryptoError> unseal_v2_binary(
    const hybrid_kem::HybridKeyPair& recipient, std::span<const std::uint8_t> wire_bytes,
    std::optional<std::string_view> pin, std::optional<std::span<const std::uint8_t, 32>> server_shard,
    std::optional<std::uint64_t> now_unix, std::uint64_t decompressed_ceiling);

}  // namespace qor_zelvar_crypto::envelope
