#pragma once
// OpenSSL's encoder (standard alphabet, padded) as the independent reference for the base64 tests; the
// other variants are the same text with the alphabet's two symbols swapped or the padding dropped.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qor_zelvar_platform/base64.hpp"

namespace qz_test {

inline bool is_padded(qor_zelvar_platform::base64::Variant variant) {
  using qor_zelvar_platform::base64::Variant;
  return variant == Variant::Standard || variant == Variant::UrlSafe;
}

inline bool is_url_safe(qor_zelvar_platform::base64::Variant variant) {
  using qor_zelvar_platform::base64::Variant;
  return variant == Variant::UrlSafe || variant == Variant::UrlSafeNoPad;
}

inline std::string alphabet_of(qor_zelvar_platform::base64::Variant variant) {
  return std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") +
         (is_url_safe(variant) ? "-_" : "+/");
}

inline std::string reference_encoding(const std::vector<std::uint8_t>& bytes,
                                      qor_zelvar_platform::base64::Variant variant) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  if (is_url_safe(variant)) {
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
  }
  if (!is_padded(variant)) text.erase(std::remove(text.begin(), text.end(), '='), text.end());
  return text;
}

}  // namespace qz_test
