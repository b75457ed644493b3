/*
 * Exercises a bounds-checked big-endian byte reader and its matching writers. The reader tests
 * move a cursor over fixed input and hold it to one contract: a read either yields a value and
 * advances, or yields nothing and leaves position() unchanged. The writer tests chain fields into
 * a buffer, take it with finish() on the moved writer, and compare it with literal bytes or pass
 * it back through the reader.
 */
#include "qor_zelvar_platform/bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qor_zelvar_platform::bytes {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The byte at offset i is i + 1, so a wrong offset or byte order shows in the value. The length,
// 15, is 1 + 2 + 4 + 8: one read of each width uses it up exactly.
const Bytes kCounting{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

TEST(ByteReader, ReadsBigEndianIntegersOfEveryWidthInSequence) {
  ByteReader reader(kCounting);
  EXPECT_EQ(reader.read_u8(), 0x01U);
  EXPECT_EQ(reader.read_u16(), 0x0203U);
  EXPECT_EQ(reader.read_u32(), 0x04050607U);
  EXPECT_EQ(reader.read_u64(), 0x08090a0b0c0d0e0fULL);
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(reader.position(), kCounting.size());
  EXPECT_EQ(reader.remaining(), 0U);
}

TEST(ByteReader, ReadsTheExtremeValuesOfEachWidth) {
  const Bytes ones(8, 0xff);
  EXPECT_EQ(ByteReader(ones).read_u8(), 0xffU);
  EXPECT_EQ(ByteReader(ones).read_u16(), 0xffffU);
  EXPECT_EQ(ByteReader(ones).read_u32(), 0xffffffffU);
  EXPECT_EQ(ByteReader(ones).read_u64(), std::numeric_limits<std::uint64_t>::max());
  const Bytes zeros(8, 0x00);
  EXPECT_EQ(ByteReader(zeros).read_u64(), 0U);
  // A single bit in the first byte must land in the top bit of each width; reversed byte order or
  // sign extension would change the result.
  const Bytes high_bit{0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ByteReader(high_bit).read_u64(), std::uint64_t{1} << 63);
  EXPECT_EQ(ByteReader(high_bit).read_u32(), std::uint32_t{1} << 31);
  EXPECT_EQ(ByteReader(high_bit).read_u16(), std::uint16_t{1} << 15);
}

// For every width and every shortfall: the read fails and the cursor stays put, so that the bytes that
// are there can still be read one by one.
TEST(ByteReader, ShortReadOfEveryWidthFailsWithoutMovingTheCursor) {
  const std::size_t widths[] = {1, 2, 4, 8};
  for (const std::size_t width : widths) {
    for (std::size_t available = 0; available < width; ++available) {
      // Starting at 3 as well as at 0 tells a cursor that stays put from one that is reset to the
      // beginning.
      for (const std::size_t already_read : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE("width " + std::to_string(width) + ", available " + std::to_string(available) + ", after " +
                     std::to_string(already_read));
        // The input ends exactly the available number of bytes past the cursor. The largest case,
        // 3 + 7 = 10 bytes, still fits into the 15 of kCounting.
        const std::span input = std::span(kCounting).first(already_read + available);
        ByteReader reader(input);
        ASSERT_TRUE(reader.take(already_read).has_value());
        // Starts as true so that a width without a case below would fail the expectation instead
        // of passing unnoticed.
        bool read = true;
        switch (width) {
          case 1: read = reader.read_u8().has_value(); break;
          case 2: read = reader.read_u16().has_value(); break;
          case 4: read = reader.read_u32().has_value(); break;
          case 8: read = reader.read_u64().has_value(); break;
        }
        EXPECT_FALSE(read);
        EXPECT_EQ(reader.position(), already_read);
        EXPECT_EQ(reader.remaining(), available);
        for (std::size_t i = 0; i < available; ++i) EXPECT_EQ(reader.read_u8(), input[already_read + i]);
        EXPECT_TRUE(reader.at_end());
        EXPECT_FALSE(reader.read_u8().has_value());
      }
    }
  }
}

TEST(ByteReaderTake, ReturnsAViewOfTheNextBytes) {
  ByteReader reader(kCounting);
  ASSERT_TRUE(reader.read_u8().has_value());
  const auto taken = reader.take(4);
  ASSERT_TRUE(taken.has_value());
  // Equal addresses show that take() hands out a view into the caller's memory, not a copy, so the
  // input has to outlive the span.
  EXPECT_EQ(taken->data(), kCounting.data() + 1);
  EXPECT_EQ(Bytes(taken->begin(), taken->end()), (Bytes{0x02, 0x03, 0x04, 0x05}));
  EXPECT_EQ(reader.position(), 5U);

  const auto rest = reader.take(reader.remaining());
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->size(), 10U);
  EXPECT_TRUE(reader.at_end());
  const auto nothing = reader.take(0);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());
}

TEST(ByteReaderTake, RefusesCountsBeyondTheEndIncludingThoseThatWouldWrap) {
  constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kMaxSize = std::numeric_limits<std::size_t>::max();
  ByteReader reader(kCounting);
  ASSERT_TRUE(reader.take(5).has_value());
  // With the cursor at 5, 5 + (2^64 - 5) wraps to 0 and 5 + (2^64 - 2) wraps to 3, so a check
  // written as position + count <= size would let both through. 2^32 would become 0 if the count
  // were cut to 32 bits.
  const std::uint64_t refused[] = {
      reader.remaining() + 1,
      kMaxSize,
      kMax64,
      kMax64 - 4,      // position + count would wrap to exactly 0
      kMax64 - 4 + 3,  // ... or to a small, in-range offset
      std::uint64_t{1} << 32,
      std::uint64_t{1} << 63,
  };
  for (const std::uint64_t count : refused) {
    EXPECT_FALSE(reader.take(count).has_value()) << count;
    EXPECT_EQ(reader.position(), 5U) << count;
  }
  EXPECT_FALSE(ByteReader({}).take(1).has_value());
  EXPECT_TRUE(ByteReader({}).take(0).has_value());
}

TEST(ByteReaderTake, TakesFixedSizeArrays) {
  ByteReader reader(kCounting);
  const auto first = reader.take_array<4>();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  // Just 11 bytes are left, so 12 is refused, and the cursor stays at 4 for the exact fit that
  // follows.
  EXPECT_FALSE(reader.take_array<12>().has_value());
  EXPECT_EQ(reader.position(), 4U);
  const auto rest = reader.take_array<11>();
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ((*rest)[10], 0x0f);
  EXPECT_TRUE(reader.at_end());
}

// One body serves both writer types; the result is copied out through data() and size() so that
// either buffer can be compared as Bytes. The empty write_bytes and write_text calls must add
// nothing.
template <typename Writer>
Bytes write_every_field(Writer writer) {
  writer.write_text("QORZ").write_u8(0x02).write_u16(0xa1b2).write_u32(0x01020304).write_u64(0x1122334455667788ULL);
  writer.write_bytes(Bytes{0xfe, 0xed}).write_bytes({}).write_text("");
  const auto buffer = std::move(writer).finish();
  return Bytes(buffer.data(), buffer.data() + buffer.size());
}

TEST(ByteWriter, AppendsBigEndianFieldsAndBytesInOrder) {
  const Bytes expected{'Q',  'O',  'R',  'Z',  0x02, 0xa1, 0xb2, 0x01, 0x02, 0x03, 0x04,
                       0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xfe, 0xed};
  EXPECT_EQ(write_every_field(ByteWriter{}), expected);
  // The arguments 64 and 3 lie above and below the 21 bytes written; neither may change the
  // output.
  EXPECT_EQ(write_every_field(ByteWriter{64}), expected);
  EXPECT_EQ(write_every_field(SecretByteWriter{}), expected);
  EXPECT_EQ(write_every_field(SecretByteWriter{3}), expected);
}

TEST(ByteWriter, WritesWhatTheReaderReadsBackAtTheExtremes) {
  ByteWriter writer;
  writer.write_u8(0).write_u8(0xff).write_u16(0).write_u16(0xffff).write_u32(0).write_u32(0xffffffff);
  writer.write_u64(0).write_u64(std::numeric_limits<std::uint64_t>::max());
  // Two fields of each width: 2 * (1 + 2 + 4 + 8) = 30.
  EXPECT_EQ(writer.size(), 30U);
  const Bytes written = std::move(writer).finish();
  ByteReader reader(written);
  EXPECT_EQ(reader.read_u8(), 0U);
  EXPECT_EQ(reader.read_u8(), 0xffU);
  EXPECT_EQ(reader.read_u16(), 0U);
  EXPECT_EQ(reader.read_u16(), 0xffffU);
  EXPECT_EQ(reader.read_u32(), 0U);
  EXPECT_EQ(reader.read_u32(), 0xffffffffU);
  EXPECT_EQ(reader.read_u64(), 0U);
  EXPECT_EQ(reader.read_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(reader.at_end());
}

TEST(ByteWriter, FinishHandsOverTheBufferAndLeavesTheWriterEmpty) {
  SecretByteWriter writer;
  writer.write_u32(7);
  EXPECT_EQ(writer.written().size(), 4U);
  const secret::SecretBytes frame = std::move(writer).finish();
  EXPECT_EQ(frame.copy_to_vector(), (Bytes{0, 0, 0, 7}));
  EXPECT_EQ(writer.size(), 0U);  // NOLINT(bugprone-use-after-move): the emptied state is part of the contract
}

}  // namespace
}  // namespace qor_zelvar_platform::bytes
