#pragma once
// Helpers of the rendezvous, inbox and self-test command tests: digests from OpenSSL directly, so that
// the expected values never come from the code under test.
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/hex.hpp"

namespace peers_test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kDecimalDigits = "0123456789";
inline constexpr std::string_view kUrlSafeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// True when the text has `length` bytes, each one from `alphabet`. (std::regex trips GCC 12's
// uninitialised-use warning under the sanitizers.)
[[nodiscard]] inline bool is_form(std::string_view text, std::size_t length, std::string_view alphabet) {
  return text.size() == length && text.find_first_not_of(alphabet) == std::string_view::npos;
}

[[nodiscard]] inline Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

[[nodiscard]] inline std::array<std::uint8_t, 32> openssl_sha256(
    std::initializer_list<std::span<const std::uint8_t>> parts) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  for (const auto part : parts) EVP_DigestUpdate(context, part.data(), part.size());
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest.data(), &length);
  EVP_MD_CTX_free(context);
  return digest;
}

[[nodiscard]] inline std::string hex_of(std::span<const std::uint8_t> bytes) {
  return qor_zelvar_platform::hex::encode(bytes);
}

[[nodiscard]] inline std::string standard_b64(std::span<const std::uint8_t> bytes) {
  return qor_zelvar_platform::base64::encode(bytes, qor_zelvar_platform::base64::Variant::Standard);
}

[[nodiscard]] inline std::string url_safe_b64(std::span<const std::uint8_t> bytes) {
  return qor_zelvar_platform::base64::encode(bytes, qor_zelvar_platform::base64::Variant::UrlSafeNoPad);
}

// Decoded unpadded base64url, or an empty vector when the text does not decode.
[[nodiscard]] inline Bytes from_url_safe_b64(std::string_view text) {
  auto decoded = qor_zelvar_platform::base64::decode(text, qor_zelvar_platform::base64::Variant::UrlSafeNoPad);
  return decoded ? std::move(*decoded) : Bytes{};
}

}  // namespace peers_test
