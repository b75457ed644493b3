/*
 * Generates rendezvous codes, either six digits or a four-character slot, a hyphen and six digits,
 * and parses what a user types back into those parts. Random bytes pass through a small draw
 * buffer that is wiped after use, and the pure functions in detail turn them into characters. The
 * slotted generator calls the digits generator for its second half. Parsing accepts both forms and
 * reports every rejection as the same error.
 */
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_platform/random.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "qor_zelvar_platform/text.hpp"
#include "rendezvous/code_draw.hpp"

namespace qor_zelvar_crypto::rendezvous {
namespace {

namespace secret = qor_zelvar_platform::secret;
using Draw = secret::SecretArray<detail::kDrawBytes>;

static_assert(kRendezvousSlotAlphabet.size() == 32, "a random byte's low five bits index the alphabet");
static_assert(detail::kDigitChars == kRendezvousDigitChars);

void wipe_text(std::string& text) noexcept {
  secret::wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

[[nodiscard]] bool is_ascii_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}
[[nodiscard]] bool is_ascii_upper(char c) noexcept {
  return c >= 'A' && c <= 'Z';
}

// Changes a-z alone and takes no account of the locale, so other bytes reach the alphabet check as
// they came.
[[nodiscard]] char ascii_to_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

[[nodiscard]] bool is_code_digits(std::string_view text) noexcept {
  if (text.size() != kRendezvousDigitChars) return false;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// The slot upper-cased, or nullopt unless it is 4 bytes of A-Z or 0-9. Any such slot is accepted, not only
// the characters generated codes use.
[[nodiscard]] std::optional<std::string> parse_slot(std::string_view text) {
  if (text.size() != kRendezvousSlotChars) return std::nullopt;
  std::string slot(text);
  for (char& c : slot) {
    c = ascii_to_upper(c);
    if (!is_ascii_upper(c) && !is_ascii_digit(c)) return std::nullopt;
  }
  return slot;
}

[[nodiscard]] std::expected<void, CryptoError> draw_random(Draw& draw) {
  if (!qor_zelvar_platform::random::fill_random(draw.span())) {
    // A failed fill may have written part of the buffer, so it is wiped here too and callers can
    // return at once.
    secret::wipe(draw.span());
    return std::unexpected(CryptoError::EntropySource);
  }
  return {};
}

}  // namespace

namespace detail {

bool digits_from_draw(std::span<const std::uint8_t, kDrawBytes> draw, std::span<char, kDigitChars> digits) noexcept {
  // Bytes 40 E2 01 00 read as 0x0001E240, which is 123456 and gives the digits "123456".
  const std::uint32_t value = std::uint32_t{draw[0]} | (std::uint32_t{draw[1]} << 8) | (std::uint32_t{draw[2]} << 16) |
                              (std::uint32_t{draw[3]} << 24);
  if (value >= kDigitDrawLimit) return false;
  std::uint32_t rest = value % 1'000'000U;
  // Fills from the last place to the first, so small values get their leading zeros: 42 becomes
  // "000042".
  for (std::size_t i = kDigitChars; i-- > 0;) {
    digits[i] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  return true;
}

// 256 is a multiple of 32, so each slot character comes from exactly eight byte values and no
// redraw is needed.
char slot_character_from_byte(std::uint8_t byte) noexcept {
  return kRendezvousSlotAlphabet[byte & 31U];
}

}  // namespace detail

// Wipes the digits, which act as the password in key derivation. The slot is left as it is because
// it is public.
ParsedRendezvousCode::~ParsedRendezvousCode() {
  wipe_text(digits);
}

// Each generator builds its text in the one object that every path returns, which lets the compiler build it
// in place, so that no moved-from copy of the code is left behind unwiped.
std::expected<std::string, CryptoError> generate_rendezvous_code() {
  // Starts as six '0' characters so that digits_from_draw has storage of the right size to
  // overwrite.
  std::expected<std::string, CryptoError> code{std::in_place, kRendezvousDigitChars, '0'};
  Draw draw;
  // Rejection keeps every code equally likely; only a rejected value is redrawn, never a failed draw.
  for (;;) {
    if (auto drawn = draw_random(draw); !drawn) {
      code = std::unexpected(drawn.error());
      return code;
    }
    const bool accepted = detail::digits_from_draw(
        draw.span(), std::span<char, kRendezvousDigitChars>(code->data(), kRendezvousDigitChars));
    // Wiped before the result is looked at, so accepted and rejected draws are both cleared.
    secret::wipe(draw.span());
    if (accepted) return code;
  }
}

std::expected<std::string, CryptoError> generate_slotted_rendezvous_code() {
  std::expected<std::string, CryptoError> code{std::in_place};
  Draw draw;
  if (auto drawn = draw_random(draw); !drawn) {
    code = std::unexpected(drawn.error());
    return code;
  }
  // Room for the whole code is taken up front, 4 + 1 + 6 = 11 characters, so that appending the
  // digits can't reallocate and leave an earlier buffer behind.
  code->reserve(kRendezvousSlotChars + 1 + kRendezvousDigitChars);
  // Uses one byte of the draw per slot character, so the slot can't be longer than kDrawBytes.
  for (std::size_t i = 0; i < kRendezvousSlotChars; ++i) code->push_back(detail::slot_character_from_byte(draw[i]));
  secret::wipe(draw.span());

  auto digits = generate_rendezvous_code();
  if (!digits) {
    code = std::unexpected(digits.error());
    return code;
  }
  code->push_back('-');
  code->append(*digits);
  // The digits now live in two strings; this one is about to be freed and has to be cleared first.
  wipe_text(*digits);
  return code;
}

std::expected<ParsedRendezvousCode, CryptoError> parse_rendezvous_token(std::string_view code) {
  using qor_zelvar_platform::text::trim_unicode_whitespace;
  const std::string_view trimmed = trim_unicode_whitespace(code);
  // Splits at the first hyphen. A second one lands in the digits part and fails there. " ab1z -
  // 123456 " gives slot "AB1Z" and digits "123456".
  const std::size_t hyphen = trimmed.find('-');
  if (hyphen == std::string_view::npos) {
    if (!is_code_digits(trimmed)) return std::unexpected(CryptoError::InvalidRendezvousCode);
    return ParsedRendezvousCode{std::nullopt, std::string(trimmed)};
  }
  std::optional<std::string> slot = parse_slot(trim_unicode_whitespace(trimmed.substr(0, hyphen)));
  const std::string_view digits = trim_unicode_whitespace(trimmed.substr(hyphen + 1));
  if (!slot || !is_code_digits(digits)) return std::unexpected(CryptoError::InvalidRendezvousCode);
  return ParsedRendezvousCode{std::move(slot), std::string(digits)};
}

}  // namespace qor_zelvar_crypto::rendezvous
