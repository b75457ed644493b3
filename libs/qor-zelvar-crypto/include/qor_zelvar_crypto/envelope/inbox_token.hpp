#pragma once
// The reverse inbox token: what a sender needs to drop a sealed payload into someone's inbox, carried
// in the inbox key as compact JSON in unpadded base64url (the fragment token).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"

namespace qor_zelvar_crypto::envelope {

// The version this system writes; reading also accepts version 1.
inline constexpr std::uint8_t kReverseInboxTokenVersion = 2;
inline constexpr std::size_t kOwnerEd25519KeyBytes = 32;

// The field order is the key order of the JSON form and the element order of its array form.
struct ReverseInboxToken {
  std::uint8_t version = kReverseInboxTokenVersion;
  std::string inbox_id;                      // kept as read; refused only when blank
  std::uint64_t expires_at_unix = 0;         // refused at this second and after it
  hybrid_kem::HybridPublicKey recipient_pk;  // ML-KEM key length is checked only when a drop is sealed
  std::optional<std::array<std::uint8_t, kOwnerEd25519KeyBytes>> owner_ed25519_pk;  // key left out when absent

  // Compact JSON as unpadded base64url. InvalidReverseInboxToken when the JSON cannot be written
  // (an inbox id that is not UTF-8).
  [[nodiscard]] std::expected<std::string, CryptoError> to_fragment_token() const;

  // Reads the text exactly as given (no trimming): base64url without padding, then the JSON, then
  // version 1 or 2, a non-blank inbox id, and `now_unix` before the expiry. Every fault is
  // InvalidReverseInboxToken.
  [[nodiscard]] static std::expected<ReverseInboxToken, CryptoError> from_fragment_token(
      std::string_view fragment_token, std::uint64_t now_unix);

  friend bool operator==(const ReverseInboxToken&, const ReverseInboxToken&) = default;
};

}  // namespace qor_zelvar_crypto::envelope
