#include "qor_zelvar_platform/base64.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base64/base64_kernels.hpp"
#include "memory/huge_pages.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qor_zelvar_platform::base64 {
namespace detail {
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
// operand lies in 0..255. The vector kernels keep to the same rule: compares, arithmetic and shuffles of
// constant registers, never a memory table indexed by data.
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

[[nodiscard]] constexpr std::size_t encoded_length(std::size_t byte_count, bool padded) noexcept {
  const std::size_t tail = byte_count % 3;
  return byte_count / 3 * 4 + (tail == 0 ? 0 : padded ? 4 : tail + 1);
}

[[nodiscard]] constexpr std::size_t decoded_length(std::size_t symbol_count) noexcept {
  const std::size_t remainder = symbol_count % 4;
  return symbol_count / 4 * 3 + (remainder == 0 ? 0 : remainder - 1);
}

// ---- What the vector kernels need to decode one alphabet: tables of 16 entries, each indexed by a nibble
// of the symbol through a register shuffle. A byte is invalid when the bit of its high nibble's class is
// set in the entry of its low nibble (high nibbles 0, 1 and 8..15 share a class that every entry has);
// a valid symbol becomes its value by adding the offset of its high nibble, and symbol 63, which shares
// its high nibble with symbols of another offset, a correction besides.
struct DecodeTables {
  std::array<std::uint8_t, 16> invalid_by_low_nibble{};
  std::array<std::uint8_t, 16> class_of_high_nibble{};
  std::array<std::uint8_t, 16> offset_by_high_nibble{};
  std::uint8_t symbol_63 = 0;
  std::uint8_t symbol_63_correction = 0;
};

constexpr unsigned kAlwaysInvalidClass = 1U << 6;

[[nodiscard]] constexpr unsigned class_of_high_nibble(unsigned high) noexcept {
  return high >= 2 && high <= 7 ? 1U << (high - 2) : kAlwaysInvalidClass;
}

[[nodiscard]] constexpr DecodeTables decode_tables_of(const Alphabet& alphabet) noexcept {
  DecodeTables tables;
  for (unsigned high = 0; high < 16; ++high) {
    tables.class_of_high_nibble[high] = static_cast<std::uint8_t>(class_of_high_nibble(high));
  }
  for (unsigned low = 0; low < 16; ++low) {
    unsigned invalid = kAlwaysInvalidClass;
    for (unsigned high = 2; high <= 7; ++high) {
      if (!symbol_to_value(static_cast<char>(high << 4 | low), alphabet).valid) invalid |= class_of_high_nibble(high);
    }
    tables.invalid_by_low_nibble[low] = static_cast<std::uint8_t>(invalid);
  }
  for (unsigned c = 0; c < 128; ++c) {
    const DecodedSymbol symbol = symbol_to_value(static_cast<char>(c), alphabet);
    if (symbol.valid && c != alphabet.symbol_63) {
      tables.offset_by_high_nibble[c >> 4] = static_cast<std::uint8_t>(symbol.value - c);
    }
  }
  tables.symbol_63 = static_cast<std::uint8_t>(alphabet.symbol_63);
  tables.symbol_63_correction =
      static_cast<std::uint8_t>(63U - alphabet.symbol_63 - tables.offset_by_high_nibble[alphabet.symbol_63 >> 4]);
  return tables;
}

// The tables accept exactly the alphabet and give each symbol the value the scalar mapping gives it.
[[nodiscard]] constexpr bool tables_agree_with_the_scalar_mapping(const Alphabet& alphabet) noexcept {
  const DecodeTables tables = decode_tables_of(alphabet);
  for (unsigned c = 0; c < 256; ++c) {
    const DecodedSymbol expected = symbol_to_value(static_cast<char>(c), alphabet);
    const bool valid = (tables.invalid_by_low_nibble[c & 0x0FU] & tables.class_of_high_nibble[c >> 4]) == 0;
    if (valid != expected.valid) return false;
    const unsigned correction = c == alphabet.symbol_63 ? tables.symbol_63_correction : 0U;
    if (valid && ((c + tables.offset_by_high_nibble[c >> 4] + correction) & 0xFFU) != expected.value) return false;
  }
  return true;
}

constexpr DecodeTables kStandardDecodeTables = decode_tables_of(alphabet_of(Variant::Standard));
constexpr DecodeTables kUrlSafeDecodeTables = decode_tables_of(alphabet_of(Variant::UrlSafe));
static_assert(tables_agree_with_the_scalar_mapping(alphabet_of(Variant::Standard)));
static_assert(tables_agree_with_the_scalar_mapping(alphabet_of(Variant::UrlSafe)));

[[nodiscard]] constexpr const DecodeTables& decode_tables_of(Variant variant) noexcept {
  return variant == Variant::UrlSafe || variant == Variant::UrlSafeNoPad ? kUrlSafeDecodeTables : kStandardDecodeTables;
}

// ---- The scalar kernel: eight symbols at a time in a 64-bit word, then whole groups of three bytes and
// four symbols, straight into a buffer of the final size.

void encode_group(const std::uint8_t* bytes, char* symbols, const Alphabet& alphabet) noexcept {
  const std::uint32_t triple =
      static_cast<std::uint32_t>(bytes[0]) << 16 | static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2];
  symbols[0] = value_to_symbol(triple >> 18, alphabet);
  symbols[1] = value_to_symbol((triple >> 12) & 0x3FU, alphabet);
  symbols[2] = value_to_symbol((triple >> 6) & 0x3FU, alphabet);
  symbols[3] = value_to_symbol(triple & 0x3FU, alphabet);
}

// Eight symbols at a time in the bytes of a 64-bit word, by the same mask rules: a byte-wise compare is a
// subtraction from the byte with its top bit set, which cannot borrow from the next byte.
constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr std::uint64_t kTopBits = 0x8080808080808080ULL;

// Each byte's top bit: whether the byte (below 128) is at least `bound` (at most 128).
[[nodiscard]] constexpr std::uint64_t bytes_at_least(std::uint64_t bytes_below_128, unsigned bound) noexcept {
  return ((bytes_below_128 | kTopBits) - bound * kEveryByte) & kTopBits;
}

// Top bits to whole-byte masks.
[[nodiscard]] constexpr std::uint64_t byte_masks(std::uint64_t top_bits) noexcept {
  return (top_bits >> 7) * 0xFFU;
}

// Byte-wise addition modulo 256 of a word of bytes below 128 and any word of bytes.
[[nodiscard]] constexpr std::uint64_t add_bytes(std::uint64_t bytes_below_128, std::uint64_t addends) noexcept {
  return (bytes_below_128 + (addends & ~kTopBits)) ^ (addends & kTopBits);
}

// A word loaded from or stored to memory as its first byte lowest, or as its first byte highest.
[[nodiscard]] constexpr std::uint64_t little_endian(std::uint64_t word) noexcept {
  if constexpr (std::endian::native == std::endian::big) return std::byteswap(word);
  return word;
}
[[nodiscard]] constexpr std::uint64_t big_endian(std::uint64_t word) noexcept {
  if constexpr (std::endian::native == std::endian::little) return std::byteswap(word);
  return word;
}

// Six bytes to their eight symbols; reads eight bytes.
void encode_word(const std::uint8_t* bytes, char* symbols, const Alphabet& alphabet) noexcept {
  std::uint64_t loaded = 0;
  std::memcpy(&loaded, bytes, sizeof loaded);
  const std::uint64_t bits = big_endian(loaded) >> 16;
  // 24-bit groups to 32-bit lanes, 12-bit halves to 16-bit lanes, six-bit values to bytes, first lowest.
  const std::uint64_t groups = (bits >> 24 & 0xFFFFFFU) | (bits & 0xFFFFFFU) << 32;
  const std::uint64_t halves = (groups >> 12 & 0x00000FFF00000FFFULL) | (groups & 0x00000FFF00000FFFULL) << 16;
  const std::uint64_t values = (halves >> 6 & 0x003F003F003F003FULL) | (halves & 0x003F003F003F003FULL) << 8;

  const std::uint64_t from_26 = byte_masks(bytes_at_least(values, 26));
  const std::uint64_t from_52 = byte_masks(bytes_at_least(values, 52));
  const std::uint64_t from_62 = byte_masks(bytes_at_least(values, 62));
  const std::uint64_t is_63 = byte_masks(bytes_at_least(values, 63));
  const auto offset = [](unsigned symbol, unsigned value) { return ((symbol - value) & 0xFFU) * kEveryByte; };
  const std::uint64_t offsets =
      (~from_26 & offset('A', 0)) | (from_26 & ~from_52 & offset('a', 26)) | (from_52 & ~from_62 & offset('0', 52)) |
      (from_62 & ~is_63 & offset(alphabet.symbol_62, 62)) | (is_63 & offset(alphabet.symbol_63, 63));
  const std::uint64_t encoded = little_endian(add_bytes(values, offsets));
  std::memcpy(symbols, &encoded, sizeof encoded);
}

// Eight symbols to their six bytes; false, with nothing written, when one of them is invalid.
[[nodiscard]] bool decode_word(const char* symbols, std::uint8_t* bytes, const Alphabet& alphabet) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, symbols, sizeof word);
  word = little_endian(word);
  const std::uint64_t low_seven = word & ~kTopBits;
  const auto in_range = [&](unsigned low, unsigned high) {
    return bytes_at_least(low_seven, low) & ~bytes_at_least(low_seven, high + 1);
  };
  const std::uint64_t upper = in_range('A', 'Z');
  const std::uint64_t lower = in_range('a', 'z');
  const std::uint64_t digit = in_range('0', '9');
  const std::uint64_t is_62 = in_range(alphabet.symbol_62, alphabet.symbol_62);
  const std::uint64_t is_63 = in_range(alphabet.symbol_63, alphabet.symbol_63);
  const std::uint64_t valid = (upper | lower | digit | is_62 | is_63) & ~(word & kTopBits);
  if (valid != kTopBits) return false;

  const auto offset = [](unsigned value, unsigned symbol) { return ((value - symbol) & 0xFFU) * kEveryByte; };
  const std::uint64_t offsets = (byte_masks(upper) & offset(0, 'A')) | (byte_masks(lower) & offset(26, 'a')) |
                                (byte_masks(digit) & offset(52, '0')) |
                                (byte_masks(is_62) & offset(62, alphabet.symbol_62)) |
                                (byte_masks(is_63) & offset(63, alphabet.symbol_63));
  const std::uint64_t values = add_bytes(low_seven, offsets);
  // Six-bit values (first lowest) to 12-bit pairs in 16-bit lanes, to 24-bit groups in 32-bit lanes.
  const std::uint64_t pairs = (values & 0x003F003F003F003FULL) << 6 | (values >> 8 & 0x003F003F003F003FULL);
  const std::uint64_t groups = (pairs & 0x00000FFF00000FFFULL) << 12 | (pairs >> 16 & 0x00000FFF00000FFFULL);
  for (int index = 0; index < 3; ++index) {
    bytes[index] = static_cast<std::uint8_t>(groups >> (16 - 8 * index));
    bytes[3 + index] = static_cast<std::uint8_t>(groups >> (48 - 8 * index));
  }
  return true;
}

// Encodes bytes[from..] into `out`, which holds the symbols of bytes[..from] (`from` a multiple of three)
// and has room for exactly the rest, padding included.
void encode_rest_scalar(std::span<const std::uint8_t> bytes, std::size_t from, const Alphabet& alphabet,
                        char* out) noexcept {
  const std::size_t tail = bytes.size() % 3;
  const std::size_t full_groups_end = bytes.size() - tail;
  char* symbols = out + from / 3 * 4;
  std::size_t at = from;
  // Eight bytes left means at least six in whole groups.
  for (; bytes.size() - at >= 8; at += 6, symbols += 8) encode_word(bytes.data() + at, symbols, alphabet);
  for (; at < full_groups_end; at += 3, symbols += 4) encode_group(bytes.data() + at, symbols, alphabet);
  if (tail == 0) return;
  const std::uint32_t first = bytes[full_groups_end];
  const std::uint32_t second = tail == 2 ? bytes[full_groups_end + 1] : 0;
  const std::uint32_t partial = first << 16 | second << 8;
  *symbols++ = value_to_symbol(partial >> 18, alphabet);
  *symbols++ = value_to_symbol((partial >> 12) & 0x3FU, alphabet);
  if (tail == 2) *symbols++ = value_to_symbol((partial >> 6) & 0x3FU, alphabet);
  if (alphabet.padded) {
    for (std::size_t pad = tail; pad < 3; ++pad) *symbols++ = kPadding;
  }
}

[[nodiscard]] std::size_t first_invalid_symbol(std::string_view symbols, std::size_t from,
                                               const Alphabet& alphabet) noexcept {
  while (from < symbols.size() && symbol_to_value(symbols[from], alphabet).valid) ++from;
  return from;
}

// Checks and decodes symbols[from..] into `out`, which holds the bytes of symbols[..from] (`from` a
// multiple of four) and has room for exactly decoded_length(symbols.size()) bytes. Returns the offset
// of the first invalid symbol, or symbols.size() when there is none.
[[nodiscard]] std::size_t decode_rest_scalar(std::string_view symbols, std::size_t from, const Alphabet& alphabet,
                                             std::span<std::uint8_t> out) noexcept {
  std::size_t at = from;
  std::size_t written = from / 4 * 3;
  // A word with an invalid symbol is left to the groups below, which find its offset.
  for (; symbols.size() - at >= 8 && decode_word(symbols.data() + at, out.data() + written, alphabet);
       at += 8, written += 6) {
  }
  for (; symbols.size() - at >= 4; at += 4, written += 3) {
    const DecodedSymbol first = symbol_to_value(symbols[at], alphabet);
    const DecodedSymbol second = symbol_to_value(symbols[at + 1], alphabet);
    const DecodedSymbol third = symbol_to_value(symbols[at + 2], alphabet);
    const DecodedSymbol fourth = symbol_to_value(symbols[at + 3], alphabet);
    if (!(first.valid && second.valid && third.valid && fourth.valid)) {
      return first_invalid_symbol(symbols, at, alphabet);
    }
    const std::uint32_t triple = first.value << 18 | second.value << 12 | third.value << 6 | fourth.value;
    out[written] = static_cast<std::uint8_t>(triple >> 16);
    out[written + 1] = static_cast<std::uint8_t>(triple >> 8);
    out[written + 2] = static_cast<std::uint8_t>(triple);
  }

  const std::size_t left = symbols.size() - at;
  std::uint32_t partial = 0;
  bool valid = true;
  for (std::size_t index = 0; index < left; ++index) {
    const DecodedSymbol symbol = symbol_to_value(symbols[at + index], alphabet);
    valid = valid && symbol.valid;
    partial |= symbol.value << (18 - 6 * index);
  }
  if (!valid) return first_invalid_symbol(symbols, at, alphabet);
  // A last group of one symbol decodes to nothing; the length check refuses it later.
  if (left >= 2) out[written] = static_cast<std::uint8_t>(partial >> 16);
  if (left == 3) out[written + 1] = static_cast<std::uint8_t>(partial >> 8);
  return symbols.size();
}

// ---- The vector kernels. Each handles whole blocks and leaves the rest, and any block with an invalid
// symbol, to the scalar kernel, which then finds the offending offset.
#if defined(__x86_64__) || defined(__i386__)

// Per 32-bit lane, the bytes a b c of one group become b a c b, so that the 16-bit words hold a:b and
// b:c; two multiplications then move each six-bit value into a byte of its own.
[[gnu::target("ssse3")]] [[nodiscard]] inline __m128i values_of_groups_ssse3(__m128i bytes) noexcept {
  const __m128i spread = _mm_shuffle_epi8(bytes, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m128i first_and_third =
      _mm_mulhi_epu16(_mm_and_si128(spread, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
  const __m128i second_and_fourth =
      _mm_mullo_epi16(_mm_and_si128(spread, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
  return _mm_or_si128(first_and_third, second_and_fourth);
}

// What each range of values adds to become its symbol, picked by a shuffle of a constant register:
// index 0 for 26..51, 1..10 for 52..61, 11 for 62, 12 for 63, 13 for 0..25.
[[gnu::target("ssse3")]] [[nodiscard]] inline __m128i symbol_offsets_ssse3(const Alphabet& alphabet) noexcept {
  const auto offset = [](int symbol, int value) { return static_cast<char>(symbol - value); };
  const char digits = offset('0', 52);
  return _mm_setr_epi8(offset('a', 26), digits, digits, digits, digits, digits, digits, digits, digits, digits, digits,
                       offset(static_cast<int>(alphabet.symbol_62), 62),
                       offset(static_cast<int>(alphabet.symbol_63), 63), offset('A', 0), 0, 0);
}

[[gnu::target("ssse3")]] [[nodiscard]] inline __m128i symbols_of_values_ssse3(__m128i values,
                                                                              __m128i offsets) noexcept {
  const __m128i above_51 = _mm_subs_epu8(values, _mm_set1_epi8(51));
  const __m128i below_26 = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
  const __m128i index = _mm_or_si128(above_51, _mm_and_si128(below_26, _mm_set1_epi8(13)));
  return _mm_add_epi8(values, _mm_shuffle_epi8(offsets, index));
}

// Reads 16 bytes per block and encodes the first 12, so it stops 16 bytes before the end.
[[gnu::target("ssse3")]] [[nodiscard]] std::size_t encode_blocks_ssse3(std::span<const std::uint8_t> bytes,
                                                                       const Alphabet& alphabet, char* out) noexcept {
  const __m128i offsets = symbol_offsets_ssse3(alphabet);
  std::size_t done = 0;
  for (; bytes.size() - done >= 16; done += 12, out += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), symbols_of_values_ssse3(values_of_groups_ssse3(block), offsets));
  }
  return done;
}

[[gnu::target("ssse3")]] [[nodiscard]] inline __m128i register_of(const std::array<std::uint8_t, 16>& table) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data()));
}

[[gnu::target("ssse3")]] [[nodiscard]] std::size_t decode_blocks_ssse3(std::string_view symbols,
                                                                       const DecodeTables& tables,
                                                                       std::span<std::uint8_t> out) noexcept {
  const __m128i invalid_by_low_nibble = register_of(tables.invalid_by_low_nibble);
  const __m128i class_of_high_nibble = register_of(tables.class_of_high_nibble);
  const __m128i offset_by_high_nibble = register_of(tables.offset_by_high_nibble);
  const __m128i symbol_63 = _mm_set1_epi8(static_cast<char>(tables.symbol_63));
  const __m128i symbol_63_correction = _mm_set1_epi8(static_cast<char>(tables.symbol_63_correction));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  std::size_t done = 0;
  std::size_t written = 0;
  // Each block stores 16 bytes, of which 12 are its own.
  for (; symbols.size() - done >= 16 && out.size() - written >= 16; done += 16, written += 12) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols.data() + done));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(c, 4), nibble);
    const __m128i low = _mm_and_si128(c, nibble);
    const __m128i invalid =
        _mm_and_si128(_mm_shuffle_epi8(invalid_by_low_nibble, low), _mm_shuffle_epi8(class_of_high_nibble, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(invalid, _mm_setzero_si128())) != 0xFFFF) break;
    const __m128i offset = _mm_add_epi8(_mm_shuffle_epi8(offset_by_high_nibble, high),
                                        _mm_and_si128(_mm_cmpeq_epi8(c, symbol_63), symbol_63_correction));
    const __m128i values = _mm_add_epi8(c, offset);
    // Four six-bit values to one 24-bit number per 32-bit lane, then its three bytes in order.
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i triples = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    const __m128i packed =
        _mm_shuffle_epi8(triples, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + written), packed);
  }
  return done;
}

// The AVX2 kernel: the same steps on two 128-bit lanes at once.
[[gnu::target("avx2")]] [[nodiscard]] inline __m256i both_lanes(__m128i lane) noexcept {
  return _mm256_broadcastsi128_si256(lane);
}

[[gnu::target("avx2")]] [[nodiscard]] std::size_t encode_blocks_avx2(std::span<const std::uint8_t> bytes,
                                                                     const Alphabet& alphabet, char* out) noexcept {
  const __m256i offsets = both_lanes(symbol_offsets_ssse3(alphabet));
  const __m256i spread_order = both_lanes(_mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  std::size_t done = 0;
  // The upper lane reads bytes 12..27 of the block, so the loop stops 28 bytes before the end.
  for (; bytes.size() - done >= 28; done += 24, out += 32) {
    const std::uint8_t* block = bytes.data() + done;
    const __m256i loaded =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 12)), 1);
    const __m256i spread = _mm256_shuffle_epi8(loaded, spread_order);
    const __m256i first_and_third =
        _mm256_mulhi_epu16(_mm256_and_si256(spread, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
    const __m256i second_and_fourth =
        _mm256_mullo_epi16(_mm256_and_si256(spread, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(first_and_third, second_and_fourth);
    const __m256i above_51 = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i below_26 = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    const __m256i index = _mm256_or_si256(above_51, _mm256_and_si256(below_26, _mm256_set1_epi8(13)));
    const __m256i encoded = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), encoded);
  }
  return done;
}

[[gnu::target("avx2")]] [[nodiscard]] std::size_t decode_blocks_avx2(std::string_view symbols,
                                                                     const DecodeTables& tables,
                                                                     std::span<std::uint8_t> out) noexcept {
  const __m256i invalid_by_low_nibble = both_lanes(register_of(tables.invalid_by_low_nibble));
  const __m256i class_of_high_nibble = both_lanes(register_of(tables.class_of_high_nibble));
  const __m256i offset_by_high_nibble = both_lanes(register_of(tables.offset_by_high_nibble));
  const __m256i symbol_63 = _mm256_set1_epi8(static_cast<char>(tables.symbol_63));
  const __m256i symbol_63_correction = _mm256_set1_epi8(static_cast<char>(tables.symbol_63_correction));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i pack_order = both_lanes(_mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  const __m256i join_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  std::size_t done = 0;
  std::size_t written = 0;
  // Each block stores 32 bytes, of which 24 are its own.
  for (; symbols.size() - done >= 32 && out.size() - written >= 32; done += 32, written += 24) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols.data() + done));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
    const __m256i low = _mm256_and_si256(c, nibble);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(invalid_by_low_nibble, low),
                            _mm256_shuffle_epi8(class_of_high_nibble, high))) {
      break;
    }
    const __m256i offset = _mm256_add_epi8(_mm256_shuffle_epi8(offset_by_high_nibble, high),
                                           _mm256_and_si256(_mm256_cmpeq_epi8(c, symbol_63), symbol_63_correction));
    const __m256i values = _mm256_add_epi8(c, offset);
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i triples = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(triples, pack_order), join_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.data() + written), packed);
  }
  return done;
}

#endif

[[nodiscard]] bool runs_on_this_processor(Kernel kernel) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  // Needed when called before the constructors have run (from another static initializer); it returns at
  // once when the features are already known.
  __builtin_cpu_init();
#endif
  switch (kernel) {
    case Kernel::Scalar: return true;
#if defined(__x86_64__) || defined(__i386__)
    case Kernel::Ssse3: return __builtin_cpu_supports("ssse3") != 0;
    case Kernel::Avx2: return __builtin_cpu_supports("avx2") != 0;
#else
    case Kernel::Ssse3:
    case Kernel::Avx2: return false;
#endif
  }
  return false;
}

void encode_into(Kernel kernel, std::span<const std::uint8_t> bytes, const Alphabet& alphabet, char* out) noexcept {
  std::size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
  switch (kernel) {
    case Kernel::Avx2: done = encode_blocks_avx2(bytes, alphabet, out); break;
    case Kernel::Ssse3: done = encode_blocks_ssse3(bytes, alphabet, out); break;
    case Kernel::Scalar: break;
  }
#else
  static_cast<void>(kernel);
#endif
  encode_rest_scalar(bytes, done, alphabet, out);
}

// Returns the offset of the first invalid symbol, or symbols.size() when all are valid.
[[nodiscard]] std::size_t decode_into(Kernel kernel, std::string_view symbols, Variant variant,
                                      std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
  switch (kernel) {
    case Kernel::Avx2: done = decode_blocks_avx2(symbols, decode_tables_of(variant), out); break;
    case Kernel::Ssse3: done = decode_blocks_ssse3(symbols, decode_tables_of(variant), out); break;
    case Kernel::Scalar: break;
  }
#else
  static_cast<void>(kernel);
#endif
  return decode_rest_scalar(symbols, done, alphabet_of(variant), out);
}

[[nodiscard]] std::string_view without_trailing_padding(std::string_view text) noexcept {
  while (!text.empty() && text.back() == kPadding) text.remove_suffix(1);
  return text;
}

// The checks of a text, in the order that decides which error a malformed text gets: symbols left to
// right (checked while decoding into `out`, sized for `symbols`), then the length, then the padding, then
// the bits the last symbol must leave zero.
[[nodiscard]] std::expected<void, DecodeError> decode_checked(Kernel kernel, std::string_view text,
                                                              std::string_view symbols, Variant variant,
                                                              std::span<std::uint8_t> out) noexcept {
  const Alphabet alphabet = alphabet_of(variant);
  const std::size_t padding_length = text.size() - symbols.size();

  const std::size_t first_invalid = decode_into(kernel, symbols, variant, out);
  if (first_invalid != symbols.size()) {
    return std::unexpected(DecodeError{.kind = DecodeError::Kind::InvalidByte,
                                       .offset = first_invalid,
                                       .byte = static_cast<std::uint8_t>(symbols[first_invalid])});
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
  return {};
}

// A vector's memory is reserved, and the huge page hint given, before the zeroing touches it.
template <typename Buffer>
[[nodiscard]] Buffer output_of_size(std::size_t size) {
  Buffer bytes;
  bytes.reserve(size);
  memory::prefer_huge_pages(bytes.data(), size);
  bytes.resize(size);
  return bytes;
}

// One pass: the output is sized from the text before it is checked, and dropped if the check fails
// (a secret buffer wipes what was decoded so far).
template <typename Buffer>
[[nodiscard]] std::expected<Buffer, DecodeError> decode_to(Kernel kernel, std::string_view text, Variant variant) {
  const std::string_view symbols = without_trailing_padding(text);
  Buffer bytes = output_of_size<Buffer>(decoded_length(symbols.size()));
  const auto checked = decode_checked(kernel, text, symbols, variant, std::span(bytes.data(), bytes.size()));
  if (!checked) return std::unexpected(checked.error());
  return bytes;
}

}  // namespace

std::vector<Kernel> available_kernels() {
  std::vector<Kernel> kernels;
  for (const Kernel kernel : {Kernel::Scalar, Kernel::Ssse3, Kernel::Avx2}) {
    if (runs_on_this_processor(kernel)) kernels.push_back(kernel);
  }
  return kernels;
}

Kernel fastest_kernel() noexcept {
  if (runs_on_this_processor(Kernel::Avx2)) return Kernel::Avx2;
  if (runs_on_this_processor(Kernel::Ssse3)) return Kernel::Ssse3;
  return Kernel::Scalar;
}

std::string encode_with(Kernel kernel, std::span<const std::uint8_t> bytes, Variant variant) {
  const Alphabet alphabet = alphabet_of(variant);
  const std::size_t length = encoded_length(bytes.size(), alphabet.padded);
  std::string text;
  // Reserved first: libstdc++ 12 hands the operation the grown capacity instead of the requested length
  // when resize_and_overwrite itself has to grow a short string.
  text.reserve(length);
  memory::prefer_huge_pages(text.data(), length);
  text.resize_and_overwrite(length, [&](char* out, std::size_t) {
    encode_into(kernel, bytes, alphabet, out);
    return length;
  });
  return text;
}

std::expected<std::vector<std::uint8_t>, DecodeError> decode_with(Kernel kernel, std::string_view text,
                                                                  Variant variant) {
  return decode_to<std::vector<std::uint8_t>>(kernel, text, variant);
}

}  // namespace detail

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
  return detail::encode_with(detail::fastest_kernel(), bytes, variant);
}

std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text, Variant variant) {
  return detail::decode_with(detail::fastest_kernel(), text, variant);
}

std::expected<secret::SecretBytes, DecodeError> decode_secret(std::string_view text, Variant variant) {
  return detail::decode_to<secret::SecretBytes>(detail::fastest_kernel(), text, variant);
}

}  // namespace qor_zelvar_platform::base64
