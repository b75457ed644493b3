#include "qor_zelvar_platform/hex.hpp"

#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::hex {
namespace {

// Digits are converted with arithmetic instead of table look-ups or branches, because hex also carries
// keys and the time taken should not depend on their value.
[[nodiscard]] constexpr char nibble_to_digit(unsigned nibble) noexcept {
  const int value = static_cast<int>(nibble);
  return static_cast<char>(87 + value + (((value - 10) >> 8) & ~38));
}

struct DecodedNibble {
  std::uint8_t value;
  bool valid;
};

[[nodiscard]] constexpr DecodedNibble digit_to_nibble(char digit) noexcept {
  const int c = static_cast<unsigned char>(digit);
  const int as_decimal = c ^ 48;
  const int decimal_mask = ((as_decimal - 10) >> 8) & 0xFF;
  const int as_letter = (c & ~32) - 55;
  const int letter_mask = (((as_letter - 10) ^ (as_letter - 16)) >> 8) & 0xFF;
  return {static_cast<std::uint8_t>((decimal_mask & as_decimal) | (letter_mask & as_letter)),
          (decimal_mask | letter_mask) != 0};
}

// Decodes text.size() / 2 bytes into `out` (which has exactly that size); false on a bad digit.
[[nodiscard]] bool decode_digits(std::string_view text, std::span<std::uint8_t> out) noexcept {
  bool all_valid = true;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const DecodedNibble high = digit_to_nibble(text[2 * i]);
    const DecodedNibble low = digit_to_nibble(text[2 * i + 1]);
    all_valid &= high.valid & low.valid;
    out[i] = static_cast<std::uint8_t>(high.value << 4 | low.value);
  }
  return all_valid;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = nibble_to_digit(bytes[i] >> 4);
    text[2 * i + 1] = nibble_to_digit(bytes[i] & 0x0FU);
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 2);
  if (!decode_digits(text, bytes)) return std::nullopt;
  return bytes;
}

bool decode_into(std::string_view text, std::span<std::uint8_t> out) noexcept {
  if (text.size() % 2 != 0 || text.size() / 2 != out.size() || !decode_digits(text, out)) {
    secret::wipe(out);
    return false;
  }
  return true;
}

}  // namespace qor_zelvar_platform::hex
