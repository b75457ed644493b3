/*
 * Derives what two parties compute from a shared rendezvous code: a room id to meet in, an
 * Argon2id key, and a MAC that binds their public keys to the code. Each function parses the code
 * itself, so differences in case or whitespace don't change the result. The MAC path derives its
 * salt from the room id and gets its key through derive_rendezvous_key; verification recomputes
 * the MAC and compares.
 */
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qor_zelvar_crypto/envelope.hpp"
#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_platform/argon2.hpp"
#include "qor_zelvar_platform/hmac.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "qor_zelvar_platform/sha2.hpp"

namespace qor_zelvar_crypto::rendezvous {
namespace {

namespace sha2 = qor_zelvar_platform::sha2;

constexpr std::string_view kSlotRoomLabel = "Qor-Zelvar-v2-RvSlot:";
constexpr std::string_view kDigitsRoomLabel = "Qor-Zelvar-v1-RvRoom:";
constexpr std::string_view kMacSaltLabel = "Qor-Zelvar-v1-RvSalt:";
constexpr std::string_view kPkMacLabel = "Qor-Zelvar-v1-RvPkMac:";

// Memory is in KiB: 65536 is 64 MiB, 19456 is 19 MiB and 4096 is 4 MiB. Changing a profile changes
// the keys it derives, so both sides must use the same numbers.
struct Argon2Settings {
  std::uint32_t passes;
  std::uint32_t memory_kib;
};

[[nodiscard]] std::optional<Argon2Settings> settings_of(Argon2Profile profile) noexcept {
  switch (profile) {
    case Argon2Profile::Strong: return Argon2Settings{3, 65536};
    case Argon2Profile::Owasp: return Argon2Settings{2, 19456};
    case Argon2Profile::Light: return Argon2Settings{1, 4096};
  }
  return std::nullopt;
}

[[nodiscard]] std::span<const std::uint8_t> bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::expected<RendezvousKey, CryptoError> derive_rendezvous_key(
    std::string_view code, std::span<const std::uint8_t, kRendezvousSaltBytes> salt, Argon2Profile profile) {
  const auto parsed = parse_rendezvous_token(code);
  if (!parsed) return std::unexpected(parsed.error());
  // A value cast from outside the enumeration has no settings and derives nothing.
  const auto settings = settings_of(profile);
  if (!settings) return std::unexpected(CryptoError::Argon2Derivation);
  RendezvousKey key;
  // The slot is public (it names the room), so only the digits are the password.
  if (!qor_zelvar_platform::argon2::derive_argon2id_into(bytes_of(parsed->digits), salt, settings->passes,
                                                         settings->memory_kib, key.span())) {
    return std::unexpected(CryptoError::Argon2Derivation);
  }
  return key;
}

std::expected<std::string, CryptoError> compute_rendezvous_room_id(std::string_view code) {
  const auto parsed = parse_rendezvous_token(code);
  if (!parsed) return std::unexpected(parsed.error());
  sha2::Sha256 hash;
  // A slot alone names the room, so codes that share a slot but differ in digits meet in the same
  // one. Without a slot the digits are hashed under another label, which keeps the two kinds of
  // input apart.
  if (parsed->slot) {
    hash.update(kSlotRoomLabel).update(*parsed->slot);
  } else {
    hash.update(kDigitsRoomLabel).update(parsed->digits);
  }
  return envelope::hex_encode_bytes(hash.finish());
}

std::expected<RendezvousPkMac, CryptoError> compute_rendezvous_pk_mac(
    std::string_view code, std::string_view room_id, std::span<const std::uint8_t> ml_kem_ek,
    std::span<const std::uint8_t, hybrid_kem::kX25519Bytes> x25519_pk) {
  const auto parsed = parse_rendezvous_token(code);
  if (!parsed) return std::unexpected(parsed.error());

  sha2::Sha256 salt_hash;
  const sha2::Sha256Digest salt_digest = salt_hash.update(kMacSaltLabel).update(room_id).finish();
  // Taken from the room id, so both sides reach the same salt without sending one.
  const auto salt = std::span(salt_digest).first<kRendezvousSaltBytes>();

  // Passes the digits without the slot. For one room id, "AB1Z-123456" and "123456" therefore give
  // the same MAC key.
  const auto key = derive_rendezvous_key(parsed->digits, salt, Argon2Profile::Owasp);
  if (!key) return std::unexpected(key.error());

  qor_zelvar_platform::hmac::HmacSha256 mac(key->span());
  // The encapsulation key may vary in length, but the X25519 key that follows has a fixed size, so
  // the boundary between them is unambiguous.
  mac.update(kPkMacLabel).update(ml_kem_ek).update(x25519_pk);
  const auto tag = mac.finish();
  RendezvousPkMac out{};
  std::ranges::copy(tag.span(), out.begin());
  return out;
}

std::expected<bool, CryptoError> verify_rendezvous_pk_mac(
    std::string_view code, std::string_view room_id, std::span<const std::uint8_t> ml_kem_ek,
    std::span<const std::uint8_t, hybrid_kem::kX25519Bytes> x25519_pk,
    std::span<const std::uint8_t, kRendezvousPkMacBytes> expected_mac) {
  const auto computed = compute_rendezvous_pk_mac(code, room_id, ml_kem_ek, x25519_pk);
  if (!computed) return std::unexpected(computed.error());
  // A MAC that doesn't match is a successful result holding false; an error means that no MAC
  // could be computed. Callers have to check both.
  return qor_zelvar_platform::secret::ct_equal(*computed, expected_mac);
}

}  // namespace qor_zelvar_crypto::rendezvous
