#pragma once
// PIN keys and the rendezvous derivations.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_crypto/rendezvous/inbox_signing.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_crypto::rendezvous {

inline constexpr std::size_t kPinSaltBytes = 16;
inline constexpr std::size_t kPinKeyBytes = 32;

using PinKey = qor_zelvar_platform::secret::SecretArray<kPinKeyBytes>;

// Argon2id (v0x13, 19456 KiB, 2 passes, 1 lane) over the PIN trimmed of Unicode white space, which must be
// 4 to 64 UTF-8 bytes (else InvalidRendezvousCode); a failing derivation is Argon2Derivation.
[[nodiscard]] std::expected<PinKey, CryptoError> derive_pin_key_owasp(std::string_view pin,
                                                                      std::span<const std::uint8_t, kPinSaltBytes> salt);

// ---- Qor ids and hourly blind identifiers ----

inline constexpr std::size_t kBlindIdKeyBytes = 32;
inline constexpr std::size_t kBlindQorIdChars = 43;

// Trims Unicode white space, drops one leading "@", lower-cases ASCII letters; the result must be 3 to 64
// bytes of a-z, 0-9, "-", "." and "_", else InvalidQorId.
[[nodiscard]] std::expected<std::string, CryptoError> normalize_qor_id(std::string_view raw_qor_id);

// Unpadded base64url of HMAC-SHA-256(key, "Qor-Zelvar-v1-BlindId:" || epoch_hour (u64 BE) || normalised id).
[[nodiscard]] std::expected<std::string, CryptoError> blind_qor_id(std::string_view raw_qor_id,
                                                                   std::uint64_t epoch_hour,
                                                                   std::span<const std::uint8_t, kBlindIdKeyBytes> key);

// ---- Rendezvous codes, keys, rooms and public-key MACs ----

inline constexpr std::size_t kRendezvousSlotChars = 4;
inline constexpr std::size_t kRendezvousDigitChars = 6;
inline constexpr std::size_t kRendezvousSaltBytes = 16;
inline constexpr std::size_t kRendezvousKeyBytes = 32;
inline constexpr std::size_t kRendezvousPkMacBytes = 32;
inline constexpr std::size_t kRendezvousRoomIdChars = 64;

// The slot characters that generated codes use: 2-9 and the capital letters without I and O.
inline constexpr std::string_view kRendezvousSlotAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

using RendezvousKey = qor_zelvar_platform::secret::SecretArray<kRendezvousKeyBytes>;
using RendezvousPkMac = std::array<std::uint8_t, kRendezvousPkMacBytes>;

// A code as typed, either "SLOT-DDDDDD" or "DDDDDD". The digits are the secret half of the code: they are
// wiped when the value is released (copies wipe their own).
struct ParsedRendezvousCode {
  std::optional<std::string> slot;  // 4 bytes of A-Z or 0-9, upper case
  std::string digits;               // 6 ASCII digits
  ~ParsedRendezvousCode();
};

// Argon2id strength profiles: one lane, no secret, no associated data, 32-byte output.
enum class Argon2Profile : std::uint8_t {
  Strong = 0,  // 65536 KiB, 3 passes
  Owasp = 1,   // 19456 KiB, 2 passes: the settings of the PIN key
  Light = 2,   // 4096 KiB, 1 pass
};

// Six uniformly drawn decimal digits ("000042"); EntropySource when the random source fails.
[[nodiscard]] std::expected<std::string, CryptoError> generate_rendezvous_code();

// "SLOT-DDDDDD" with a slot from kRendezvousSlotAlphabet; EntropySource when the random source fails.
[[nodiscard]] std::expected<std::string, CryptoError> generate_slotted_rendezvous_code();

// Accepts either form, trimmed of Unicode white space, with blanks around the "-" and a lower-case slot
// allowed; anything else is InvalidRendezvousCode.
[[nodiscard]] std::expected<ParsedRendezvousCode, CryptoError> parse_rendezvous_token(std::string_view code);

// Argon2id over the code's six digits alone (the slot is dropped) under `profile`.
// InvalidRendezvousCode for a malformed code, Argon2Derivation when the derivation fails.
[[nodiscard]] std::expected<RendezvousKey, CryptoError> derive_rendezvous_key(
    std::string_view code, std::span<const std::uint8_t, kRendezvousSaltBytes> salt, Argon2Profile profile);

// 64 lower-case hex digits: SHA-256("Qor-Zelvar-v2-RvSlot:" || slot) for a slotted code, otherwise
// SHA-256("Qor-Zelvar-v1-RvRoom:" || digits), so a slotted room id never reveals the digits.
[[nodiscard]] std::expected<std::string, CryptoError> compute_rendezvous_room_id(std::string_view code);

// HMAC-SHA-256 over "Qor-Zelvar-v1-RvPkMac:" || ml_kem_ek || x25519_pk under the Owasp-profile rendezvous key
// whose salt is the first 16 bytes of SHA-256("Qor-Zelvar-v1-RvSalt:" || room_id). The room id is taken
// as given and not checked against the code.
[[nodiscard]] std::expected<RendezvousPkMac, CryptoError> compute_rendezvous_pk_mac(
    std::string_view code, std::string_view room_id, std::span<const std::uint8_t> ml_kem_ek,
    std::span<const std::uint8_t, hybrid_kem::kX25519Bytes> x25519_pk);

// Recomputes the MAC and compares it in constant time; a mismatch is false, not an error.
[[nodiscard]] std::expected<bool, CryptoError> verify_rendezvous_pk_mac(
    std::string_view code, std::string_view room_id, std::span<const std::uint8_t> ml_kem_ek,
    std::span<const std::uint8_t, hybrid_kem::kX25519Bytes> x25519_pk,
    std::span<const std::uint8_t, kRendezvousPkMacBytes> expected_mac);

}  // namespace qor_zelvar_crypto::rendezvous
