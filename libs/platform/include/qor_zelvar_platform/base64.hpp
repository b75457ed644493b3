#pragma once
// Strict RFC 4648 base64. Padded variants require canonical "=" padding; unpadded variants refuse "=".
// Non-zero discarded bits in the last symbol are refused everywhere.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::base64 {

enum class Variant : std::uint8_t {
  Standard,        // "+/" with "=" padding
  StandardNoPad,   // "+/" without padding
  UrlSafe,         // "-_" with "=" padding
  UrlSafeNoPad,    // "-_" without padding
};

struct DecodeError {
  enum class Kind : std::uint8_t { InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding };
  Kind kind;
  std::size_t offset = 0;    // InvalidByte, InvalidLastSymbol: offset of the offending byte
  std::uint8_t byte = 0;     // InvalidByte, InvalidLastSymbol: its value
  std::size_t length = 0;    // InvalidLength: the length of the input
  std::uint8_t decoded = 0;  // InvalidLastSymbol: the 6-bit value of the symbol

  // "Invalid symbol 33, offset 4.", "Invalid input length: 5", "Invalid padding",
  // "Invalid last symbol 66, offset 3, decoded value 1."
  [[nodiscard]] std::string message() const;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes, Variant variant);

[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text, Variant variant);

// The same, into a buffer that wipes itself (for key fragments and other secrets).
[[nodiscard]] std::expected<secret::SecretBytes, DecodeError> decode_secret(std::string_view text, Variant variant);

}  // namespace qor_zelvar_platform::base64
