/*
 * Turns an inbox token into text that fits in a URL fragment, and back. Writing goes from object
 * to JSON to unpadded URL-safe base64; reading reverses this and then checks version, identifier
 * and expiry. One field list drives both directions. Each failure handled here, running out of
 * memory included, is reported as the same InvalidReverseInboxToken, and the caller supplies the
 * current time.
 */
#include "qor_zelvar_crypto/envelope/inbox_token.hpp"

#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "qor_zelvar_crypto/hybrid_kem_json.hpp"
#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/json.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace qor_zelvar_crypto::envelope {

// Tokens made before the owner's signing key existed have four elements in the array form.
constexpr auto json_record(std::type_identity<ReverseInboxToken>) {
  namespace json = qor_zelvar_platform::json;
  constexpr json::FieldOptions kLeftOutWhenAbsent{.may_be_left_off = true, .omitted_when_absent = true};
  // The order of the fields is also the element order of the array form, so a new field belongs at
  // the end; putting one in the middle would shift the elements of existing tokens.
  return json::record<ReverseInboxToken>(
      "ReverseInboxToken", json::field("version", &ReverseInboxToken::version),
      json::field("inbox_id", &ReverseInboxToken::inbox_id),
      json::field("expires_at_unix", &ReverseInboxToken::expires_at_unix),
      json::field("recipient_pk", &ReverseInboxToken::recipient_pk),
      json::field("owner_ed25519_pk", &ReverseInboxToken::owner_ed25519_pk, kLeftOutWhenAbsent));
}

namespace {

namespace base64 = qor_zelvar_platform::base64;
namespace json = qor_zelvar_platform::json;
namespace text = qor_zelvar_platform::text;

constexpr std::uint8_t kOldestReadableVersion = 1;

// Both ends are included, so version 0 and anything newer than the current version are refused.
[[nodiscard]] bool is_readable_version(std::uint8_t version) noexcept {
  return version >= kOldestReadableVersion && version <= kReverseInboxTokenVersion;
}

// A view without a copy; the text has to outlive it.
[[nodiscard]] std::span<const std::uint8_t> bytes_of(std::string_view value) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()};
}

}  // namespace

std::expected<std::string, CryptoError> ReverseInboxToken::to_fragment_token() const {
  // JSON text is UTF-8; an identifier that is not cannot be written.
  if (!text::is_valid_utf8(inbox_id)) return std::unexpected(CryptoError::InvalidReverseInboxToken);
  try {
    // The temporary JSON string lives until the whole expression is done, so the view into it
    // stays valid while it is encoded.
    return base64::encode(bytes_of(json::write(*this)), base64::Variant::UrlSafeNoPad);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CryptoError::InvalidReverseInboxToken);
  }
}

std::expected<ReverseInboxToken, CryptoError> ReverseInboxToken::from_fragment_token(std::string_view fragment_token,
                                                                                     std::uint64_t now_unix) {
  try {
    // The caller trims; white space here is a fault of the text like any other byte outside the alphabet.
    const auto json_bytes = base64::decode(fragment_token, base64::Variant::UrlSafeNoPad);
    if (!json_bytes) return std::unexpected(CryptoError::InvalidReverseInboxToken);
    auto token = json::read<ReverseInboxToken>(*json_bytes);
    if (!token) return std::unexpected(CryptoError::InvalidReverseInboxToken);
    if (!is_readable_version(token->version)) return std::unexpected(CryptoError::InvalidReverseInboxToken);
    if (text::is_blank(token->inbox_id)) return std::unexpected(CryptoError::InvalidReverseInboxToken);
    // The expiry second itself already counts as expired: with an expiry of 1000, 999 passes and
    // 1000 does not. An expiry of 0 therefore fails at any time and does not mean "never expires".
    if (now_unix >= token->expires_at_unix) return std::unexpected(CryptoError::InvalidReverseInboxToken);
    return std::move(*token);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CryptoError::InvalidReverseInboxToken);
  }
}

}  // namespace qor_zelvar_crypto::envelope
