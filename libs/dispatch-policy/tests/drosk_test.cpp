/*
 * Tests the lifetime bounds of DroskPolicy and the life of an entry in BurnOnReceiveLedger:
 * deposit, a single consume, and purge after expiry. Time is passed in as plain numbers, so the
 * tests reach exact boundaries without waiting. Each test builds its own ledger, and active_bytes
 * shows from outside whether an entry is still held. Errors are compared by variant or by display
 * text, so a changed message fails here as well.
 */
#include "qor_zelvar_protocol/drosk.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace qor_zelvar_protocol::drosk {
namespace {

// The largest time and lifetime the interface can take, used where sums would overflow.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// ---- DroskPolicy bounds ----

struct TtlRow {
  std::uint64_t ttl_secs;
  // Whether create must return a policy for ttl_secs.
  bool accepted;
};

class DroskPolicyBounds : public ::testing::TestWithParam<TtlRow> {};

TEST_P(DroskPolicyBounds, AcceptsOneMinuteToSevenDaysInclusiveAndRefusesTheRest) {
  const auto policy = DroskPolicy::create(GetParam().ttl_secs);
  // An assertion and not an expectation, because the branches below read the value or the error,
  // and reading the one that is absent is undefined.
  ASSERT_EQ(policy.has_value(), GetParam().accepted);
  if (GetParam().accepted) {
    // The policy must keep the requested lifetime unchanged, not clamp or round it.
    EXPECT_EQ(policy->ttl_secs(), GetParam().ttl_secs);
  } else {
    EXPECT_EQ(policy.error(), ProtocolError::TtlOutOfBounds);
    EXPECT_EQ(to_string(policy.error()), "drosk ttl outside permitted bounds [60s, 604800s]");
  }
}

// Both bounds are tested one below, on and one above: 59, 60, 61 and 604799, 604800, 604801. Seven
// days are 7 * 86400 = 604800 seconds. The last two rows do not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(AtAndAroundEachBound, DroskPolicyBounds,
                         ::testing::Values(TtlRow{0, false}, TtlRow{1, false}, TtlRow{59, false}, TtlRow{60, true},
                                           TtlRow{61, true}, TtlRow{3600, true}, TtlRow{604799, true},
                                           TtlRow{604800, true}, TtlRow{604801, false},
                                           TtlRow{std::uint64_t{1} << 32, false}, TtlRow{kU64Max, false}));

// ---- Burn-on-receive ledger ----

EnvelopeId id_with_last_byte(std::uint8_t last) {
  EnvelopeId id{};
  // The bytes ascend from 0xA0, so ids built with different arguments agree everywhere but in the
  // last byte; a comparison that skips that byte would mix them up.
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
  id.back() = last;
  return id;
}

// Tests choose a different length and fill for competing payloads, so that both the byte count and
// the content tell which one the ledger holds.
std::vector<std::uint8_t> bytes_of_length(std::size_t length, std::uint8_t fill) {
  return std::vector<std::uint8_t>(length, fill);
}

TEST(BurnOnReceiveLedger, HandsADepositOutOnceAndThenForgetsIt) {
  BurnOnReceiveLedger ledger;
  const EnvelopeId id = id_with_last_byte(1);
  const std::vector<std::uint8_t> payload = {'{', '"', 'v', '"', ':', '1', '}'};
  // The payload is passed as a copy, so the local one stays intact for the comparison after the
  // consume.
  ASSERT_TRUE(ledger.deposit(id, payload, 1733100000, 3600).has_value());
  EXPECT_EQ(ledger.active_bytes(), payload.size());

  const auto first = ledger.consume_and_burn(id, 1733100001);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, payload);
  EXPECT_EQ(ledger.active_bytes(), 0U);

  // The entry would have lived until 1733103600, so this refusal comes from the first consume and
  // not from expiry.
  const auto second = ledger.consume_and_burn(id, 1733100002);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(to_string(second.error()), "envelope not found");
}

TEST(BurnOnReceiveLedger, RefusesAnIdNeverDeposited) {
  BurnOnReceiveLedger ledger;
  ASSERT_TRUE(ledger.deposit(id_with_last_byte(1), bytes_of_length(5, 0x11), 100, 60).has_value());
  // Differs from the held id only in its last byte.
  const auto result = ledger.consume_and_burn(id_with_last_byte(2), 101);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ProtocolError::EnvelopeNotFound);
  // A failed lookup must leave the other entry in place, with its five bytes still counted.
  EXPECT_EQ(ledger.active_bytes(), 5U);
}

TEST(BurnOnReceiveLedger, SecondDepositOfAnIdIsRefusedAndTheFirstPayloadSurvives) {
  BurnOnReceiveLedger ledger;
  const EnvelopeId id = id_with_last_byte(7);
  const std::vector<std::uint8_t> first_payload = bytes_of_length(10, 0x01);
  ASSERT_TRUE(ledger.deposit(id, first_payload, 1000, 60).has_value());

  // A later and longer life must not replace the first entry either.
  const auto again = ledger.deposit(id, bytes_of_length(20, 0x02), 1050, 600);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(to_string(again.error()), "envelope already exists");
  // 10 and not 20 or 30: the refused payload neither replaced the first one nor was added to it.
  EXPECT_EQ(ledger.active_bytes(), 10U);

  // 1059 is the last second of the first entry's life, so the refused deposit has not shortened
  // it.
  const auto consumed = ledger.consume_and_burn(id, 1059);
  ASSERT_TRUE(consumed.has_value());
  EXPECT_EQ(*consumed, first_payload);

  // The consume above emptied the first ledger, so checking the expiry needs the same two deposits
  // in a fresh one.
  BurnOnReceiveLedger second_ledger;
  ASSERT_TRUE(second_ledger.deposit(id, first_payload, 1000, 60).has_value());
  ASSERT_FALSE(second_ledger.deposit(id, bytes_of_length(20, 0x02), 1050, 600).has_value());
  // The first entry still expires at 1000 + 60, not at 1050 + 600.
  const auto expired = second_ledger.consume_and_burn(id, 1060);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error(), ProtocolError::EnvelopeExpiredAndPurged);
}

// One deposit and one consume. The expiry follows from deposited_at and ttl_secs, and handed_out
// says whether the consume must return the payload.
struct ExpiryRow {
  std::uint64_t deposited_at;
  std::uint64_t ttl_secs;
  std::uint64_t consumed_at;
  bool handed_out;
};

class BurnOnReceiveExpiry : public ::testing::TestWithParam<ExpiryRow> {};

// Runs the same sequence for each row: deposit, consume at the row's time, then consume again. The
// entry has to be gone whether it was handed out or purged.
TEST_P(BurnOnReceiveExpiry, HandsOutOnlyBeforeExpiryAndRemovesTheEntryEitherWay) {
  const ExpiryRow& row = GetParam();
  BurnOnReceiveLedger ledger;
  const EnvelopeId id = id_with_last_byte(3);
  const std::vector<std::uint8_t> payload = bytes_of_length(32, 0x5A);
  ASSERT_TRUE(ledger.deposit(id, payload, row.deposited_at, row.ttl_secs).has_value());

  const auto consumed = ledger.consume_and_burn(id, row.consumed_at);
  // Stops here on a mismatch, since the branches below read the value or the error.
  ASSERT_EQ(consumed.has_value(), row.handed_out);
  if (row.handed_out) {
    EXPECT_EQ(*consumed, payload);
  } else {
    EXPECT_EQ(to_string(consumed.error()), "envelope expired under drosk policy and purged");
  }
  // The payload has 32 bytes, so zero shows that the entry has left the ledger in both cases.
  EXPECT_EQ(ledger.active_bytes(), 0U);
  // Goes back to the deposit time, when an entry with a non-zero life would still be valid.
  // Getting EnvelopeNotFound there, and not the payload, shows that it was removed.
  const auto again = ledger.consume_and_burn(id, row.deposited_at);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), ProtocolError::EnvelopeNotFound);
}

// The overflow rows tell saturation from wrapping: kU64Max - 10 + 100 would wrap to 89, and a
// consume at kU64Max - 1 would then be refused as expired. With saturation the expiry is kU64Max,
// so kU64Max - 1 still hands out and only kU64Max itself is too late.
INSTANTIATE_TEST_SUITE_P(
    AtAndAroundExpiresAt, BurnOnReceiveExpiry,
    ::testing::Values(
        // expires_at = 1000 + 60 = 1060
        ExpiryRow{1000, 60, 1000, true}, ExpiryRow{1000, 60, 1059, true}, ExpiryRow{1000, 60, 1060, false},
        ExpiryRow{1000, 60, 1061, false}, ExpiryRow{1000, 60, kU64Max, false},
        // A consume before the deposit time is still before expiry.
        ExpiryRow{1000, 60, 0, true},
        // A life of zero expires at once.
        ExpiryRow{1000, 0, 1000, false}, ExpiryRow{1000, 0, 999, true},
        // now + life overflows: expires_at saturates at the largest value.
        ExpiryRow{kU64Max - 10, 100, kU64Max - 1, true}, ExpiryRow{kU64Max - 10, 100, kU64Max, false},
        ExpiryRow{kU64Max, kU64Max, kU64Max - 1, true}, ExpiryRow{kU64Max, kU64Max, kU64Max, false},
        // Exactly reaching the largest value without overflowing.
        ExpiryRow{kU64Max - 100, 100, kU64Max - 1, true}, ExpiryRow{kU64Max - 100, 100, kU64Max, false}));

// active_bytes takes no time argument and so cannot leave out expired entries; only a consume
// lowers the count. The different lengths, 10 and 20, show which entry went.
TEST(BurnOnReceiveLedger, CountsExpiredEntriesUntilTheyAreConsumed) {
  BurnOnReceiveLedger ledger;
  ASSERT_TRUE(ledger.deposit(id_with_last_byte(1), bytes_of_length(10, 0x01), 1000, 60).has_value());
  ASSERT_TRUE(ledger.deposit(id_with_last_byte(2), bytes_of_length(20, 0x02), 1000, 60).has_value());
  EXPECT_EQ(ledger.active_bytes(), 30U);

  // Well past both expiries: the first consume purges, the second entry is still counted.
  const auto purged = ledger.consume_and_burn(id_with_last_byte(1), 5000);
  ASSERT_FALSE(purged.has_value());
  EXPECT_EQ(purged.error(), ProtocolError::EnvelopeExpiredAndPurged);
  EXPECT_EQ(ledger.active_bytes(), 20U);

  // The second entry is purged by its own consume, not by that of its neighbour.
  ASSERT_FALSE(ledger.consume_and_burn(id_with_last_byte(2), 5000).has_value());
  EXPECT_EQ(ledger.active_bytes(), 0U);
}

TEST(BurnOnReceiveLedger, KeepsAnEmptyPayloadAsAnEntry) {
  BurnOnReceiveLedger ledger;
  const EnvelopeId id = id_with_last_byte(9);
  ASSERT_TRUE(ledger.deposit(id, {}, 10, 60).has_value());
  // A count of zero does not mean an empty ledger, as the refused deposit below shows.
  EXPECT_EQ(ledger.active_bytes(), 0U);
  // Presence is decided by the id alone, so an entry without bytes still blocks a second deposit.
  EXPECT_FALSE(ledger.deposit(id, bytes_of_length(1, 0xFF), 10, 60).has_value());
  const auto consumed = ledger.consume_and_burn(id, 11);
  ASSERT_TRUE(consumed.has_value());
  // The empty payload comes back as a success with no bytes, distinct from EnvelopeNotFound.
  EXPECT_TRUE(consumed->empty());
}

// The ledger keeps no memory of burned ids, so a purged id is free for a new deposit with its own
// payload and expiry.
TEST(BurnOnReceiveLedger, AcceptsTheIdAgainOnceItWasConsumed) {
  BurnOnReceiveLedger ledger;
  const EnvelopeId id = id_with_last_byte(4);
  ASSERT_TRUE(ledger.deposit(id, bytes_of_length(3, 0x01), 100, 60).has_value());
  // The first life ended at 100 + 60 = 160.
  ASSERT_FALSE(ledger.consume_and_burn(id, 200).has_value());  // purged
  ASSERT_TRUE(ledger.deposit(id, bytes_of_length(4, 0x02), 300, 60).has_value());
  // The new expiry is 300 + 60 = 360; had the old 160 survived, this consume would be refused.
  const auto consumed = ledger.consume_and_burn(id, 301);
  ASSERT_TRUE(consumed.has_value());
  EXPECT_EQ(*consumed, bytes_of_length(4, 0x02));
}

}  // namespace
}  // namespace qor_zelvar_protocol::drosk
