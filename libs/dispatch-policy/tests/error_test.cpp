/*
 * Pins the number and the exact text of each ProtocolError, so that reordering the enumeration or
 * rewording a message fails a test. One table of numbers and texts feeds both the parameterised
 * check of the three renderings and the check that no two texts are equal.
 */
#include "qor_zelvar_protocol/error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace qor_zelvar_protocol {
namespace {

// The number is a plain int, so the table states the expected order independently of the
// enumerators.
struct Row {
  int number;
  const char* text;
};

// The fixed table of messages, in declaration order.
constexpr Row kRows[] = {
    {0, "drosk ttl outside permitted bounds [60s, 604800s]"},
    {1, "envelope not found"},
    {2, "envelope already exists"},
    {3, "envelope already burned on receive"},
    {4, "envelope expired under drosk policy and purged"},
    {5, "invalid dispatch mode parameter"},
    {6, "payload exceeds single-dispatch maximum"},
};

class ProtocolErrorMessage : public ::testing::TestWithParam<Row> {};

// Goes through message, to_string and the stream operator in turn, as callers may use any of them.
TEST_P(ProtocolErrorMessage, DisplaysExactlyItsFixedMessage) {
  // Casting from the number ties each text to a position: swapping two enumerators would make
  // their rows fail.
  const auto error = static_cast<ProtocolError>(GetParam().number);
  EXPECT_EQ(message(error), GetParam().text);
  EXPECT_EQ(to_string(error), GetParam().text);
  std::ostringstream shown;
  shown << error;
  EXPECT_EQ(shown.str(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(AllVariants, ProtocolErrorMessage, ::testing::ValuesIn(kRows));

TEST(ProtocolError, HasSevenVariantsInOneByteNumberedInDeclarationOrder) {
  static_assert(sizeof(ProtocolError) == 1);
  EXPECT_EQ(static_cast<int>(ProtocolError::TtlOutOfBounds), 0);
  EXPECT_EQ(static_cast<int>(ProtocolError::EnvelopeNotFound), 1);
  EXPECT_EQ(static_cast<int>(ProtocolError::EnvelopeAlreadyExists), 2);
  EXPECT_EQ(static_cast<int>(ProtocolError::EnvelopeAlreadyBurned), 3);
  EXPECT_EQ(static_cast<int>(ProtocolError::EnvelopeExpiredAndPurged), 4);
  EXPECT_EQ(static_cast<int>(ProtocolError::InvalidDispatchMode), 5);
  EXPECT_EQ(static_cast<int>(ProtocolError::PayloadTooLarge), 6);
  // A set drops duplicates, so a size of 7 means that all texts differ and none is shared by two
  // variants.
  std::set<std::string> seen;
  for (const Row& row : kRows) seen.insert(to_string(static_cast<ProtocolError>(row.number)));
  EXPECT_EQ(seen.size(), 7U);
}

}  // namespace
}  // namespace qor_zelvar_protocol
