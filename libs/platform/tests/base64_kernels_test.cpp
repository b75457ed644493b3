// Every base64 kernel this processor can run (the scalar one always among them) against OpenSSL's encoder
// and against the scalar kernel: the same text, the same bytes and the same error for the same input,
// with corruptions placed at each kind of position the kernels treat differently (block starts and ends
// of the 16- and 32-symbol vector blocks, the scalar groups after them, the last symbol).
#include "base64/base64_kernels.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/random.hpp"
#include "base64_reference.hpp"

namespace qor_zelvar_platform::base64 {
// Readable failures instead of raw bytes.
void PrintTo(const DecodeError& error, std::ostream* out) {
  *out << error.message();
}
}  // namespace qor_zelvar_platform::base64

namespace {

using qz_test::alphabet_of;
using qz_test::is_padded;
using qz_test::is_url_safe;
using qz_test::reference_encoding;

using qor_zelvar_platform::base64::DecodeError;
using qor_zelvar_platform::base64::Variant;
using qor_zelvar_platform::base64::detail::available_kernels;
using qor_zelvar_platform::base64::detail::decode_with;
using qor_zelvar_platform::base64::detail::encode_with;
using qor_zelvar_platform::base64::detail::Kernel;
using Kind = DecodeError::Kind;

constexpr std::array kAllVariants = {Variant::Standard, Variant::StandardNoPad, Variant::UrlSafe,
                                     Variant::UrlSafeNoPad};

std::vector<std::uint8_t> random_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  EXPECT_TRUE(qor_zelvar_platform::random::fill_random(bytes).has_value());
  return bytes;
}

std::string kernel_name(Kernel kernel) {
  switch (kernel) {
    case Kernel::Scalar: return "Scalar";
    case Kernel::Ssse3: return "Ssse3";
    case Kernel::Avx2: return "Avx2";
  }
  return "Unknown";
}

std::string variant_name(Variant variant) {
  switch (variant) {
    case Variant::Standard: return "Standard";
    case Variant::StandardNoPad: return "StandardNoPad";
    case Variant::UrlSafe: return "UrlSafe";
    case Variant::UrlSafeNoPad: return "UrlSafeNoPad";
  }
  return "Unknown";
}

class EveryKernel : public testing::TestWithParam<std::tuple<Kernel, Variant>> {
 protected:
  [[nodiscard]] Kernel kernel() const { return std::get<0>(GetParam()); }
  [[nodiscard]] Variant variant() const { return std::get<1>(GetParam()); }

  // The kernel and the scalar kernel decode `text` alike; returns the kernel's result.
  std::expected<std::vector<std::uint8_t>, DecodeError> decode_like_scalar(const std::string& text) {
    auto decoded = decode_with(kernel(), text, variant());
    const auto scalar = decode_with(Kernel::Scalar, text, variant());
    EXPECT_EQ(decoded.has_value(), scalar.has_value());
    if (decoded.has_value() && scalar.has_value()) {
      EXPECT_TRUE(*decoded == *scalar);
    } else if (!decoded.has_value() && !scalar.has_value()) {
      EXPECT_EQ(decoded.error(), scalar.error());
    }
    return decoded;
  }
};

INSTANTIATE_TEST_SUITE_P(KernelsAndVariants, EveryKernel,
                         testing::Combine(testing::ValuesIn(available_kernels()), testing::ValuesIn(kAllVariants)),
                         [](const auto& info) {
                           return kernel_name(std::get<0>(info.param)) + "_" + variant_name(std::get<1>(info.param));
                         });

TEST_P(EveryKernel, EncodesLikeOpenSslAndDecodesBackAtEveryLengthUpTo1000) {
  for (std::size_t length = 0; length <= 1000; ++length) {
    const auto bytes = random_bytes(length);
    const std::string text = encode_with(kernel(), bytes, variant());
    ASSERT_EQ(text, encode_with(Kernel::Scalar, bytes, variant())) << "length " << length;
    ASSERT_EQ(text, reference_encoding(bytes, variant())) << "length " << length;
    const auto decoded = decode_like_scalar(text);
    ASSERT_TRUE(decoded.has_value()) << "length " << length << ": " << decoded.error().message();
    ASSERT_TRUE(*decoded == bytes) << "length " << length;
  }
}

TEST_P(EveryKernel, EncodesLikeOpenSslAndDecodesBackForInputsOfSomeMebibytes) {
  for (const std::size_t length : {std::size_t{2} << 20, (std::size_t{2} << 20) + 1, (std::size_t{3} << 20) + 2}) {
    const auto bytes = random_bytes(length);
    const std::string text = encode_with(kernel(), bytes, variant());
    ASSERT_TRUE(text == reference_encoding(bytes, variant())) << "length " << length;
    const auto decoded = decode_like_scalar(text);
    ASSERT_TRUE(decoded.has_value()) << "length " << length << ": " << decoded.error().message();
    ASSERT_TRUE(*decoded == bytes) << "length " << length;
  }
}

// Where a corrupted symbol sits, counted from the start or from the end of the symbols.
struct PositionClass {
  const char* name;
  bool from_end;
  std::size_t distance;
};

const std::vector<PositionClass> kPositionClasses = {
    {"first symbol", false, 0},
    {"inside the first 16-symbol block", false, 7},
    {"last of the first 16-symbol block", false, 15},
    {"first of the second 16-symbol block", false, 16},
    {"last of the first 32-symbol block", false, 31},
    {"first of the second 32-symbol block", false, 32},
    {"inside a later 32-symbol block", false, 45},
    {"last of a later 32-symbol block", false, 127},
    {"forty symbols before the end", true, 40},
    {"33 symbols before the end", true, 33},
    {"32 symbols before the end", true, 32},
    {"17 symbols before the end", true, 17},
    {"16 symbols before the end", true, 16},
    {"in the last whole group", true, 5},
    {"second to last symbol", true, 2},
    {"last symbol", true, 1},
};

TEST_P(EveryKernel, RefusesEachInvalidByteAtEveryPositionClassWithItsOffset) {
  const std::string alphabet = alphabet_of(variant());
  // 400 symbols with no padding and 402 with two "=" where the variant pads.
  for (const std::size_t byte_count : {std::size_t{300}, std::size_t{301}}) {
    const std::string text = encode_with(Kernel::Scalar, random_bytes(byte_count), variant());
    const std::size_t symbol_count = text.find('=') == std::string::npos ? text.size() : text.find('=');
    for (const PositionClass& position : kPositionClasses) {
      const std::size_t offset = position.from_end ? symbol_count - position.distance : position.distance;
      for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(testing::Message() << position.name << " (offset " << offset << "), byte " << byte << ", "
                                        << symbol_count << " symbols");
        std::string corrupted = text;
        corrupted[offset] = static_cast<char>(byte);
        const auto decoded = decode_like_scalar(corrupted);
        const bool in_alphabet = alphabet.find(static_cast<char>(byte)) != std::string::npos;
        // An "=" as the last symbol joins the padding instead; only the agreement with the scalar kernel
        // above is asked of it.
        const bool joins_padding = byte == '=' && offset == symbol_count - 1;
        if (!in_alphabet && !joins_padding) {
          ASSERT_FALSE(decoded.has_value());
          EXPECT_EQ(
              decoded.error(),
              (DecodeError{.kind = Kind::InvalidByte, .offset = offset, .byte = static_cast<std::uint8_t>(byte)}));
        }
        if (HasFailure()) return;
      }
    }
  }
}

TEST_P(EveryKernel, ReportsTheFirstOfTwoInvalidBytes) {
  struct TwoOffsets {
    std::size_t first;
    std::size_t second;
  };
  const std::string text = encode_with(Kernel::Scalar, random_bytes(3000), variant());
  for (const TwoOffsets offsets : {TwoOffsets{40, 70}, TwoOffsets{31, 32}, TwoOffsets{100, 101},
                                   TwoOffsets{0, text.size() - 1}, TwoOffsets{2000, 2001}, TwoOffsets{15, 3999}}) {
    std::string corrupted = text;
    corrupted[offsets.first] = '!';
    corrupted[offsets.second] = '\x80';
    const auto decoded = decode_like_scalar(corrupted);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), (DecodeError{.kind = Kind::InvalidByte, .offset = offsets.first, .byte = '!'}))
        << "offsets " << offsets.first << " and " << offsets.second;
  }
}

// The checks after the symbols (length, padding, the last symbol's unused bits) on texts long enough
// for the vector blocks to run first.
TEST_P(EveryKernel, RefusesMalformedEndingsOfLongTexts) {
  const std::string alphabet = alphabet_of(variant());
  const std::size_t whole_groups = std::size_t{1} << 16;

  // A complete last group and one more symbol.
  std::string one_symbol_too_many = encode_with(Kernel::Scalar, random_bytes(3 * whole_groups), variant()) + "A";
  EXPECT_EQ(decode_like_scalar(one_symbol_too_many).error(),
            (DecodeError{.kind = Kind::InvalidLength, .length = one_symbol_too_many.size()}));

  // Two symbols in the last group: "==" is missing from a padded text, forbidden in an unpadded one.
  std::string wrong_padding = encode_with(Kernel::Scalar, random_bytes(3 * whole_groups + 1), variant());
  if (is_padded(variant())) {
    wrong_padding.pop_back();
  } else {
    wrong_padding += "==";
  }
  EXPECT_EQ(decode_like_scalar(wrong_padding).error(), (DecodeError{.kind = Kind::InvalidPadding}));

  // One and two bytes in the last group leave four and two bits of the last symbol unused.
  for (const std::size_t tail : {std::size_t{1}, std::size_t{2}}) {
    std::string stray_bits = encode_with(Kernel::Scalar, random_bytes(3 * whole_groups + tail), variant());
    const std::size_t last = 4 * whole_groups + tail;
    const std::size_t value = alphabet.find(stray_bits[last]) | 1U;
    stray_bits[last] = alphabet[value];
    EXPECT_EQ(decode_like_scalar(stray_bits).error(), (DecodeError{.kind = Kind::InvalidLastSymbol,
                                                                   .offset = last,
                                                                   .byte = static_cast<std::uint8_t>(alphabet[value]),
                                                                   .decoded = static_cast<std::uint8_t>(value)}))
        << tail << " bytes in the last group";
  }
}

}  // namespace
