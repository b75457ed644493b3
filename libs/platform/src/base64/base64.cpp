#include "qor_zelvar_platform/base64.hpp"

namespace qor_zelvar_platform::base64 {
namespace {

constexpr char kPadding = '=';

struct Alphabet {
  unsigned symbol_62;
  unsigned symbol_63;
  bool padded;
};

[[nodiscard]] constexpr Alphabet alphabet_of(Variant variant) noexcept {
  switch (variant) {
    case Variant::Standard: return {'+', '/', true};
    case Variant::StandardNoPad: return {'+', '/', false};
    case Variant::UrlSafe: return {'-', '_', true};
    case Variant::UrlSafeNoPad: return {'-', '_', false};
  }
  return {'+', '/', true};
}

// Symbols are mapped with masks instead of table look-ups or branches, because base64 also carries key
// material and the memory access pattern should not depend on it. Every mask is 0x00 or 0xFF and every
// operand lies in 0..255.
[[nodiscard]] constexpr unsigned mask_less(unsigned a, unsigned b) noexcept {
  return ((a - b) >> 8) & 0xFFU;
}
[[nodiscard]] constexpr unsigned mask_equal(unsigned a, unsigned b) noexcept {
  return mask_less(a ^ b, 1);
}
[[nodiscard]] constexpr unsigned mask_in_range(unsigned c, unsigned low, unsigned high) noexcept {
  return ~mask_less(c, low) & mask_less(c, high + 1) & 0xFFU;
}

[[nodiscard]] constexpr char value_to_symbol(unsigned value, const Alphabet& alphabet) noexcept {
  const unsigned symbol = (mask_less(value, 26) & (value + 'A')) | (mask_in_range(value, 26, 51) & (value - 26 + 'a')) |
                          (mask_in_range(value, 52, 61) & (value - 52 + '0')) |
                          (mask_equal(value, 62) & alphabet.symbol_62) | (mask_equal(value, 63) & alphabet.symbol_63);
  return static_cast<char>(symbol);
}

struct DecodedSymbol {
  unsigned value;
  bool valid;
};

[[nodiscard]] constexpr DecodedSymbol symbol_to_value(char symbol, const Alphabet& alphabet) noexcept {
  const unsigned c = static_cast<unsigned char>(symbol);
  const unsigned upper = mask_in_range(c, 'A', 'Z');
  const unsigned lower = mask_in_range(c, 'a', 'z');
  const unsigned digit = mask_in_range(c, '0', '9');
  const unsigned is_62 = mask_equal(c, alphabet.symbol_62);
  const unsigned is_63 = mask_equal(c, alphabet.symbol_63);
  const unsigned value =
      (upper & (c - 'A')) | (lower & (c - 'a' + 26)) | (digit & (c - '0' + 52)) | (is_62 & 62U) | (is_63 & 63U);
  return {value & 0x3FU, (upper | lower | digit | is_62 | is_63) != 0};
}

// The checks of a text, in the order that decides which error a malformed text gets: symbols left to
// right, then the length, then the padding, then the bits the last symbol must leave zero. Returns the
// symbols without padding.
[[nodiscard]] std::expected<std::string_view, DecodeError> checked_symbols(std::string_view text,
                                                                           const Alphabet& alphabet) noexcept {
  std::string_view symbols = text;
  while (!symbols.empty() && symbols.back() == kPadding) symbols.remove_suffix(1);
  const std::size_t padding_length = text.size() - symbols.size();

  for (std::size_t offset = 0; offset < symbols.size(); ++offset) {
    if (!symbol_to_value(symbols[offset], alphabet).valid) {
      return std::unexpected(DecodeError{.kind = DecodeError::Kind::InvalidByte,
                                         .offset = offset,
                                         .byte = static_cast<std::uint8_t>(symbols[offset])});
    }
  }

  const std::size_t symbols_in_last_group = symbols.size() % 4;
  if (symbols_in_last_group == 1) {
    return std::unexpected(DecodeError{.kind = DecodeError::Kind::InvalidLength, .length = text.size()});
  }

  // With 0, 2 or 3 symbols in the last group, a length that is a multiple of four and at most two "="
  // means exactly the canonical padding.
  const bool padding_ok = alphabet.padded ? (text.size() % 4 == 0 && padding_length <= 2) : padding_length == 0;
  if (!padding_ok) return std::unexpected(DecodeError{.kind = DecodeError::Kind::InvalidPadding});

  if (symbols_in_last_group != 0) {
    const unsigned discarded_bits_mask = symbols_in_last_group == 2 ? 0x0FU : 0x03U;
    const char last = symbols.back();
    const unsigned last_value = symbol_to_value(last, alphabet).value;
    if ((last_value & discarded_bits_mask) != 0) {
      return std::unexpected(DecodeError{.kind = DecodeError::Kind::InvalidLastSymbol,
                                         .offset = symbols.size() - 1,
                                         .byte = static_cast<std::uint8_t>(last),
                                         .decoded = static_cast<std::uint8_t>(last_value)});
    }
  }
  return symbols;
}

[[nodiscard]] constexpr std::size_t decoded_length(std::size_t symbol_count) noexcept {
  const std::size_t remainder = symbol_count % 4;
  return symbol_count / 4 * 3 + (remainder == 0 ? 0 : remainder - 1);
}

// Writes the bytes of already checked symbols; `out` has exactly decoded_length(symbols.size()) bytes.
void decode_checked_symbols(std::string_view symbols, const Alphabet& alphabet, std::span<std::uint8_t> out) noexcept {
  std::size_t written = 0;
  std::uint32_t accumulator = 0;
  unsigned accumulated_bits = 0;
  for (const char symbol : symbols) {
    accumulator = (accumulator << 6) | symbol_to_value(symbol, alphabet).value;
    accumulated_bits += 6;
    if (accumulated_bits >= 8) {
      accumulated_bits -= 8;
      out[written++] = static_cast<std::uint8_t>(accumulator >> accumulated_bits);
    }
  }
}

}  // namespace

std::string DecodeError::message() const {
  switch (kind) {
    case Kind::InvalidByte:
      return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
    case Kind::InvalidLength: return "Invalid input length: " + std::to_string(length);
    case Kind::InvalidLastSymbol:
      return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ", decoded value " +
             std::to_string(decoded) + ".";
    case Kind::InvalidPadding: return "Invalid padding";
  }
  return "Invalid padding";
}

std::string encode(std::span<const std::uint8_t> bytes, Variant variant) {
  const Alphabet alphabet = alphabet_of(variant);
  const std::size_t full_groups = bytes.size() / 3;
  const std::size_t tail = bytes.size() % 3;
  std::string text;
  text.reserve((full_groups + 1) * 4);

  for (std::size_t group = 0; group < full_groups; ++group) {
    const std::uint32_t triple = static_cast<std::uint32_t>(bytes[3 * group]) << 16 |
                                 static_cast<std::uint32_t>(bytes[3 * group + 1]) << 8 | bytes[3 * group + 2];
    text.push_back(value_to_symbol(triple >> 18, alphabet));
    text.push_back(value_to_symbol((triple >> 12) & 0x3FU, alphabet));
    text.push_back(value_to_symbol((triple >> 6) & 0x3FU, alphabet));
    text.push_back(value_to_symbol(triple & 0x3FU, alphabet));
  }

  if (tail != 0) {
    const std::size_t start = 3 * full_groups;
    const std::uint32_t first = bytes[start];
    const std::uint32_t second = tail == 2 ? bytes[start + 1] : 0;
    const std::uint32_t partial = first << 16 | second << 8;
    text.push_back(value_to_symbol(partial >> 18, alphabet));
    text.push_back(value_to_symbol((partial >> 12) & 0x3FU, alphabet));
    if (tail == 2) text.push_back(value_to_symbol((partial >> 6) & 0x3FU, alphabet));
    if (alphabet.padded) text.append(3 - tail, kPadding);
  }
  return text;
}

std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text, Variant variant) {
  const Alphabet alphabet = alphabet_of(variant);
  const auto symbols = checked_symbols(text, alphabet);
  if (!symbols) return std::unexpected(symbols.error());
  std::vector<std::uint8_t> bytes(decoded_length(symbols->size()));
  decode_checked_symbols(*symbols, alphabet, bytes);
  return bytes;
}

std::expected<secret::SecretBytes, DecodeError> decode_secret(std::string_view text, Variant variant) {
  const Alphabet alphabet = alphabet_of(variant);
  const auto symbols = checked_symbols(text, alphabet);
  if (!symbols) return std::unexpected(symbols.error());
  secret::SecretBytes bytes(decoded_length(symbols->size()));
  decode_checked_symbols(*symbols, alphabet, bytes.span());
  return bytes;
}

}  // namespace qor_zelvar_platform::base64
