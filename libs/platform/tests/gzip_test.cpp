/*
 * Checks gzip compression and size-bounded inflation against zlib, which is called directly as an
 * independent reference. Two generators supply content that barely compresses and content that
 * compresses well. The compression tests pass the result to reference_gunzip, while most inflation
 * tests feed members from reference_deflate to inflate_bounded. This way an error shared by both
 * directions of the tested code cannot cancel itself out. Failures are told apart by InflateError:
 * CeilingExceeded for sound input with too much content, Malformed for input that is not a
 * complete gzip member.
 */
#include "qor_zelvar_platform/gzip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vectors.hpp"

namespace qor_zelvar_platform::gzip {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The standard fixes the output of mt19937 for a given seed, so a failing payload can be
// reproduced exactly. Each byte takes one 32-bit draw and keeps its low 8 bits.
Bytes pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes out(size);
  for (auto& byte : out) byte = static_cast<std::uint8_t>(generator());
  return out;
}

// The current output size doubles as the read index, so the 67-byte line wraps without a separate
// counter: byte 67 is the first letter again.
Bytes compressible_text(std::size_t size) {
  const std::string_view line = "Sealed payloads repeat themselves more often than one would think.\n";
  Bytes out;
  out.reserve(size);
  while (out.size() < size) out.push_back(static_cast<std::uint8_t>(line[out.size() % line.size()]));
  return out;
}

// zlib driven directly, independent of the code under test: a gzip member of `data` at `level`, or a
// zlib (RFC 1950) stream with window_bits 15, or raw deflate with -15.
Bytes reference_deflate(const Bytes& data, int level, int window_bits = 31) {
  // Zeroing leaves the allocator fields null, which makes deflateInit2 use zlib's own allocator.
  z_stream stream{};
  // The default of 31 is 15 (a 32 KiB window) plus 16, which asks zlib for the gzip wrapper.
  // EXPECT is used because the ASSERT macros return void and do not compile in a function that
  // returns a value.
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound must follow deflateInit2, since the bound depends on the chosen wrapper and
  // settings. With this much room a single Z_FINISH call can complete the stream.
  Bytes out(deflateBound(&stream, data.size()));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The bound is usually larger than the result, so the unused tail is cut off. Leaving it would
  // look like trailing bytes to the reader under test.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Here trailing counts the input bytes that zlib left unread after the end of the first member.
struct ReferenceInflated {
  Bytes content;
  std::size_t trailing = 0;
};

// The first gzip member inflated with zlib directly; nullopt when zlib refuses it.
std::optional<ReferenceInflated> reference_gunzip(const Bytes& member) {
  z_stream stream{};
  if (inflateInit2(&stream, 31) != Z_OK) return std::nullopt;
  Bytes content;
  std::array<std::uint8_t, 65536> window{};
  stream.next_in = const_cast<Bytef*>(member.data());
  stream.avail_in = static_cast<uInt>(member.size());
  int status = Z_OK;
  // Each pass offers an empty 64 KiB window. The loop ends at Z_STREAM_END, on a data error, or on
  // truncated input, where zlib can make no more progress and returns Z_BUF_ERROR instead of Z_OK.
  while (status == Z_OK) {
    stream.next_out = window.data();
    stream.avail_out = static_cast<uInt>(window.size());
    status = inflate(&stream, Z_NO_FLUSH);
    // Only the filled part of the window is appended; the rest may still hold bytes from the
    // previous pass.
    content.insert(content.end(), window.data(), window.data() + (window.size() - stream.avail_out));
  }
  const std::size_t trailing = stream.avail_in;
  inflateEnd(&stream);
  // The status is judged after inflateEnd so that the refusal path releases the zlib state too.
  if (status != Z_STREAM_END) return std::nullopt;
  return ReferenceInflated{std::move(content), trailing};
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

struct Payload {
  const char* name;
  Bytes content;
};

// The random payload is larger than the 4 MiB first buffer and stays large when compressed, while
// the text is large on one side only. The empty and one-byte payloads cover the smallest members.
std::vector<Payload> round_trip_payloads() {
  return {
      {"empty", {}},
      {"one byte", {0x7a}},
      {"5 MiB random", pseudo_random_bytes(5 * kMiB, 7)},
      {"1 MiB compressible", compressible_text(kMiB)},
  };
}

TEST(GzipCompress, WritesOneFastestLevelMemberThatZlibInflatesToTheInput) {
  for (const auto& payload : round_trip_payloads()) {
    SCOPED_TRACE(payload.name);
    const auto compressed = compress(payload.content);
    ASSERT_TRUE(compressed.has_value());
    const Bytes member = compressed->copy_to_vector();
    // A 10-byte header and an 8-byte trailer make 18 bytes the least possible framing. The
    // assertion also guards the fixed indexes read below.
    ASSERT_GE(member.size(), 18U);
    // RFC 1952 header: magic, CM = 8 (deflate), FLG = 0 (no name, comment or extra), XFL = 4 (fastest).
    EXPECT_EQ(member[0], 0x1f);
    EXPECT_EQ(member[1], 0x8b);
    EXPECT_EQ(member[2], 8);
    EXPECT_EQ(member[3], 0);
    EXPECT_EQ(member[8], 4);

    const auto reference = reference_gunzip(member);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(reference->trailing, 0U) << "more than one member, or bytes after it";
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of content.
    EXPECT_TRUE(reference->content == payload.content);
  }
}

TEST(GzipCompress, ShrinksRepetitiveText) {
  const Bytes text = compressible_text(kMiB);
  const auto compressed = compress(text);
  ASSERT_TRUE(compressed.has_value());
  // For 1 MiB of text the result must stay below 104857 bytes.
  EXPECT_LT(compressed->size(), text.size() / 10);
}

TEST(GzipInflateBounded, RoundTripsOurOwnCompression) {
  for (const auto& payload : round_trip_payloads()) {
    SCOPED_TRACE(payload.name);
    const auto compressed = compress(payload.content);
    ASSERT_TRUE(compressed.has_value());
    // The limit is exactly the content size, which is zero for the empty payload, so a full output
    // buffer must not be mistaken for an exceeded limit.
    const auto inflated = inflate_bounded(compressed->span(), payload.content.size());
    ASSERT_TRUE(inflated.has_value());
    EXPECT_TRUE(inflated->bytes.copy_to_vector() == payload.content);
    EXPECT_EQ(inflated->input_consumed, compressed->size());
    EXPECT_EQ(inflated->trailing_bytes, 0U);
  }
}

TEST(GzipInflateBounded, InflatesAMemberWrittenByGnuGzip) {
  // `gzip -9 -n` of two lines of "The quick brown fox jumps over the lazy dog."
  const Bytes member = qz_test::unhex(
      "1f8b08000000000002030bc94855282ccd4cce56482aca2fcf5348cbaf50c82acd2d2856c82f4b2d5228014ae72456552aa4e4a7eb"
      "718590a21800c77808345a000000");
  const std::string_view line = "The quick brown fox jumps over the lazy dog.\n";
  const std::string expected = std::string(line) + std::string(line);
  // Both lines together are 90 bytes, and that exact size is the limit.
  const auto inflated = inflate_bounded(member, expected.size());
  ASSERT_TRUE(inflated.has_value());
  const Bytes content = inflated->bytes.copy_to_vector();
  EXPECT_EQ(std::string(content.begin(), content.end()), expected);
}

// Sizes around the first buffer (4 MiB) so that the growing path meets the limit too.
class GzipCeiling : public ::testing::TestWithParam<std::size_t> {};

// For a size of 1000, a limit of 999 must fail while 1000 and 1001 succeed: the limit is
// inclusive.
TEST_P(GzipCeiling, LimitOneBelowFailsWhileExactAndAboveSucceed) {
  const std::size_t size = GetParam();
  const Bytes content = compressible_text(size);
  const Bytes member = reference_deflate(content, 6);

  // Size zero has no lower neighbour; size - 1 would wrap to the largest value and the call would
  // succeed.
  if (size > 0) {
    const auto below = inflate_bounded(member, size - 1);
    ASSERT_FALSE(below.has_value());
    EXPECT_EQ(below.error(), InflateError::CeilingExceeded);
  }
  for (const std::uint64_t limit : {std::uint64_t{size}, std::uint64_t{size} + 1}) {
    const auto inflated = inflate_bounded(member, limit);
    ASSERT_TRUE(inflated.has_value()) << "limit " << limit;
    EXPECT_TRUE(inflated->bytes.copy_to_vector() == content) << "limit " << limit;
  }
}

// The three values around 4194304 bytes catch off-by-one errors at the buffer edge, and 9 MiB + 3
// needs more than twice the first buffer.
INSTANTIATE_TEST_SUITE_P(AroundTheFirstBuffer, GzipCeiling,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{1000}, 4 * kMiB - 1, 4 * kMiB,
                                           4 * kMiB + 1, 9 * kMiB + 3));

TEST(GzipInflateBounded, StopsADecompressionBombAtTheLimit) {
  const Bytes zeros(64 * kMiB, 0);
  const Bytes bomb = reference_deflate(zeros, 1);
  // Confirms that the input really is a bomb: 64 MiB of zeros must fit in fewer than 671088 bytes,
  // otherwise the test would show little.
  ASSERT_LT(bomb.size(), zeros.size() / 100);
  const auto inflated = inflate_bounded(bomb, kMiB);
  ASSERT_FALSE(inflated.has_value());
  EXPECT_EQ(inflated.error(), InflateError::CeilingExceeded);
}

TEST(GzipInflateBounded, AHugeLimitDoesNotReserveMemoryUpFront) {
  const Bytes content = compressible_text(100);
  const Bytes member = reference_deflate(content, 1);
  // The limits are 1 TiB and the largest 64-bit value. At the latter, a reservation of the full
  // limit could not succeed, and a computed limit + 1 would wrap to zero.
  for (const std::uint64_t limit : {std::uint64_t{1} << 40, std::numeric_limits<std::uint64_t>::max()}) {
    const auto inflated = inflate_bounded(member, limit);
    ASSERT_TRUE(inflated.has_value()) << limit;
    EXPECT_TRUE(inflated->bytes.copy_to_vector() == content);
  }
}

TEST(GzipInflateBounded, RejectsEveryTruncationAsMalformed) {
  const Bytes member = reference_deflate(compressible_text(3000), 6);
  // The cuts run from empty input to one missing byte, so they fall in the header, the deflate
  // data and the trailer. The limit is far above 3000 bytes, which rules out the ceiling as the
  // cause.
  for (std::size_t length = 0; length < member.size(); ++length) {
    const auto inflated = inflate_bounded(Bytes(member.begin(), member.begin() + length), 1 << 20);
    ASSERT_FALSE(inflated.has_value()) << "cut to " << length;
    EXPECT_EQ(inflated.error(), InflateError::Malformed) << "cut to " << length;
  }
}

TEST(GzipInflateBounded, RejectsCorruptedHeaderBodyAndTrailerAsMalformed) {
  const Bytes content = pseudo_random_bytes(5000, 11);
  const Bytes member = reference_deflate(content, 1);
  const std::size_t n = member.size();
  // The header takes bytes 0 to 9 and the deflate data starts at 10. The last eight bytes are the
  // CRC-32 at n - 8 to n - 5 and the content length at n - 4 to n - 1.
  const struct {
    const char* what;
    std::size_t position;
  } corruptions[] = {
      {"magic byte 1", 0},       {"magic byte 2", 1},     {"compression method", 2},
      {"reserved flag bits", 3}, {"deflate body", 10},    {"crc32 first", n - 8},
      {"crc32 last", n - 5},     {"length first", n - 4}, {"length last", n - 1},
  };
  for (const auto& corruption : corruptions) {
    Bytes corrupted = member;
    // Position 3 holds the flags, where 0xe0 sets the three reserved bits. Flipping bit 0 there
    // would only set the text hint, which does not make a member invalid. Elsewhere one flipped
    // bit is enough.
    corrupted[corruption.position] ^= corruption.position == 3 ? 0xe0 : 0x01;
    const auto inflated = inflate_bounded(corrupted, 1 << 20);
    ASSERT_FALSE(inflated.has_value()) << corruption.what;
    EXPECT_EQ(inflated.error(), InflateError::Malformed) << corruption.what;
  }
}

TEST(GzipInflateBounded, AcceptsOnlyTheGzipWrapper) {
  const Bytes content = compressible_text(2000);
  // The value 15 gives the zlib wrapper and -15 gives no wrapper at all. Both carry sound deflate
  // data, so the refusal must come from the missing gzip header.
  for (const int window_bits : {15, -15}) {
    const auto inflated = inflate_bounded(reference_deflate(content, 6, window_bits), 1 << 20);
    ASSERT_FALSE(inflated.has_value()) << window_bits;
    EXPECT_EQ(inflated.error(), InflateError::Malformed) << window_bits;
  }
}

TEST(GzipInflateBounded, ReportsBytesAfterTheFirstMemberWithoutReadingThem) {
  const Bytes first_content = compressible_text(4000);
  const Bytes first = reference_deflate(first_content, 6);
  const Bytes second = reference_deflate(pseudo_random_bytes(100, 5), 6);
  const struct {
    const char* what;
    Bytes after;
  } cases[] = {{"garbage", {'x', 'y', 'z'}}, {"a second member", second}, {"one zero byte", {0}}};
  for (const auto& trailing : cases) {
    const Bytes input = concat(first, trailing.after);
    // The limit leaves no room beyond the first content, so inflating the valid second member as
    // well would exceed it. Success shows that decoding stopped at the first trailer.
    const auto inflated = inflate_bounded(input, first_content.size());
    ASSERT_TRUE(inflated.has_value()) << trailing.what;
    EXPECT_TRUE(inflated->bytes.copy_to_vector() == first_content) << trailing.what;
    EXPECT_EQ(inflated->input_consumed, first.size()) << trailing.what;
    EXPECT_EQ(inflated->trailing_bytes, trailing.after.size()) << trailing.what;
  }
}

// A zero limit is a real limit of no bytes, not a way to say unlimited: empty content passes and a
// single byte is already too much.
TEST(GzipInflateBounded, EmptyContentInflatesUnderAZeroLimit) {
  const auto inflated = inflate_bounded(reference_deflate({}, 6), 0);
  ASSERT_TRUE(inflated.has_value());
  EXPECT_TRUE(inflated->bytes.empty());

  const auto one_byte = inflate_bounded(reference_deflate({0x41}, 6), 0);
  ASSERT_FALSE(one_byte.has_value());
  EXPECT_EQ(one_byte.error(), InflateError::CeilingExceeded);
}

}  // namespace
}  // namespace qor_zelvar_platform::gzip
