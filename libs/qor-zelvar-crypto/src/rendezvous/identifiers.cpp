/*
 * Normalizes Qor ids and derives blinded identifiers from them. Blinding first normalizes the id,
 * so spellings that differ in case, outer whitespace or one leading "@" give the same result, then
 * computes an HMAC over a label, the hour number and the id. The result changes with the hour and
 * can't be recomputed without the key.
 */
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/hmac.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace qor_zelvar_crypto::rendezvous {
namespace {

constexpr std::string_view kBlindIdLabel = "Qor-Zelvar-v1-BlindId:";
constexpr std::size_t kMinQorIdBytes = 3;
constexpr std::size_t kMaxQorIdBytes = 64;

[[nodiscard]] bool is_qor_id_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

[[nodiscard]] std::array<std::uint8_t, 8> big_endian_u64(std::uint64_t value) noexcept {
  std::array<std::uint8_t, 8> out{};
  // The most significant byte comes first: 1 becomes seven zero bytes followed by 0x01.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * (7 - i)));
  return out;
}

}  // namespace

std::expected<std::string, CryptoError> normalize_qor_id(std::string_view raw_qor_id) {
  std::string_view trimmed = qor_zelvar_platform::text::trim_unicode_whitespace(raw_qor_id);
  // Only one "@" is a handle prefix; a second one stays and fails the alphabet check.
  if (trimmed.starts_with('@')) trimmed.remove_prefix(1);
  if (trimmed.empty()) return std::unexpected(CryptoError::InvalidQorId);
  std::string normalized(trimmed);
  // Lower-cases before the check, because the alphabet has no capitals. "@Ab.c" ends up as "ab.c".
  for (char& c : normalized) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!is_qor_id_byte(c)) return std::unexpected(CryptoError::InvalidQorId);
  }
  // Counted after trimming and removal of the "@", so "@ab" is too short. Bytes equal characters
  // here, since non-ASCII input has already been refused.
  if (normalized.size() < kMinQorIdBytes || normalized.size() > kMaxQorIdBytes) {
    return std::unexpected(CryptoError::InvalidQorId);
  }
  return normalized;
}

std::expected<std::string, CryptoError> blind_qor_id(std::string_view raw_qor_id, std::uint64_t epoch_hour,
                                                     std::span<const std::uint8_t, kBlindIdKeyBytes> key) {
  auto normalized = normalize_qor_id(raw_qor_id);
  if (!normalized) return std::unexpected(normalized.error());
  qor_zelvar_platform::hmac::HmacSha256 mac(key);
  // The label and the eight-byte hour have fixed lengths, so the id's start is unambiguous without
  // a separator.
  mac.update(kBlindIdLabel).update(big_endian_u64(epoch_hour)).update(*normalized);
  const auto tag = mac.finish();
  return qor_zelvar_platform::base64::encode(tag.span(), qor_zelvar_platform::base64::Variant::UrlSafeNoPad);
}

}  // namespace qor_zelvar_crypto::rendezvous
