/*
 * Calls commands::seal_and_verify_demo_payload with a mode string, a payload and a ttl in seconds,
 * then checks the record or the error text that comes back. Parameterized cases pin which id each
 * mode string ends up with, while the plain tests cover chunk counts, envelope ids, ttl bounds and
 * random-source failures. The last two tests hold a ScopedRandomFailure around the calls and read
 * its draw counter to learn whether randomness was reached at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "peers_test_support.hpp"
#include "qor_zelvar_native/commands/self_test.hpp"
#include "qor_zelvar_platform/random_testing.hpp"

namespace {

namespace commands = qor_zelvar_native::commands;
using qor_zelvar_native::SealVerificationDto;

constexpr std::string_view kTtlMessage = "drosk ttl outside permitted bounds [60s, 604800s]";

struct ModeCase {
  std::string mode_kind;
  std::uint8_t mode_id;
};

class DemoSealMode : public testing::TestWithParam<ModeCase> {};

TEST_P(DemoSealMode, SealsUnderTheChosenModeBurnsTheLedgerEntryAndOpensAgain) {
  const auto verification = commands::seal_and_verify_demo_payload(GetParam().mode_kind, "self-test payload", 300);
  ASSERT_TRUE(verification.has_value()) << verification.error();
  EXPECT_EQ(verification->mode_id, GetParam().mode_id);
  EXPECT_TRUE(peers_test::is_form(verification->envelope_id_hex, 32, peers_test::kLowerHexDigits))
      << verification->envelope_id_hex;
  EXPECT_EQ(verification->chunk_count, 1U);
  EXPECT_GT(verification->ciphertext_bytes, 0U);
  EXPECT_EQ(verification->ledger_active_bytes_after_burn, 0U);
  EXPECT_TRUE(verification->roundtrip_verified);
  EXPECT_TRUE(verification->zeroize_enforced);
}

// Mode strings match exactly: "Rendezvous" and " rendezvous" get id 3, not 1. An empty string gets
// 3 as well, so a string that matches nothing is sealed under that id instead of being refused.
INSTANTIATE_TEST_SUITE_P(ModeKinds, DemoSealMode,
                         testing::Values(ModeCase{"rendezvous", 1}, ModeCase{"blind_qor_id", 2},
                                         ModeCase{"Rendezvous", 3}, ModeCase{"BLIND_QOR_ID", 3},
                                         ModeCase{" rendezvous", 3}, ModeCase{"", 3}, ModeCase{"human_hold", 3}));

TEST(DemoSeal, AnEmptyPayloadIsOneEmptyFinalChunkAndCountsAsVerified) {
  const auto verification = commands::seal_and_verify_demo_payload("rendezvous", "", 60);
  ASSERT_TRUE(verification.has_value()) << verification.error();
  EXPECT_EQ(verification->chunk_count, 1U);
  EXPECT_TRUE(verification->roundtrip_verified);
}

TEST(DemoSeal, SplitsALargePayloadInto65536ByteChunks) {
  struct Case {
    std::size_t payload_bytes;
    std::uint64_t chunks;
  };
  // 65,536 bytes fill one chunk exactly and one byte more opens a second; 200,000 bytes make three
  // full chunks (196,608) plus a last one of 3,392.
  for (const Case c : {Case{65'536, 1}, Case{65'537, 2}, Case{200'000, 4}}) {
    const auto verification =
        commands::seal_and_verify_demo_payload("other", std::string(c.payload_bytes, 'p'), 604800);
    ASSERT_TRUE(verification.has_value()) << verification.error();
    EXPECT_EQ(verification->chunk_count, c.chunks) << c.payload_bytes;
    EXPECT_GT(verification->ciphertext_bytes, c.payload_bytes);  // the JSON text holds every byte at least once
    EXPECT_TRUE(verification->roundtrip_verified);
  }
}

TEST(DemoSeal, EverySealHasItsOwnEnvelopeId) {
  const auto first = commands::seal_and_verify_demo_payload("rendezvous", "same", 300);
  const auto second = commands::seal_and_verify_demo_payload("rendezvous", "same", 300);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->envelope_id_hex, second->envelope_id_hex);
}

TEST(DemoSeal, RefusesAnExpiryOutsideTheRangeBeforeSealingAnything) {
  // Both bounds are inclusive. These calls must come before the failing random source is
  // installed, because a successful seal draws from it.
  for (const std::uint64_t ttl : {60ULL, 604800ULL}) {
    EXPECT_TRUE(commands::seal_and_verify_demo_payload("rendezvous", "x", ttl).has_value()) << ttl;
  }
  const qor_zelvar_platform::random::testing::ScopedRandomFailure failing_random;
  for (const std::uint64_t ttl : {0ULL, 59ULL, 604801ULL}) {
    const auto verification = commands::seal_and_verify_demo_payload("rendezvous", "x", ttl);
    ASSERT_FALSE(verification.has_value()) << ttl;
    EXPECT_EQ(verification.error(), kTtlMessage);
  }
  // No draws means the ttl was refused before even the key pair was made.
  EXPECT_EQ(failing_random.draws_seen(), 0U);
}

TEST(DemoSeal, AFailingRandomSourceIsReportedWhereverTheDrawFails) {
  // Draw 0 makes the key pair; later draws belong to the seal. Either way the random source's message comes back.
  for (const std::size_t failing_draw : {0U, 1U, 2U, 3U}) {
    const qor_zelvar_platform::random::testing::ScopedRandomFailure failing_random(failing_draw, true);
    const auto verification = commands::seal_and_verify_demo_payload("rendezvous", "x", 60);
    // Draws count from zero, so draw 2 was reached only if at least three were seen. With a count
    // of 2 the failure never fired, and the call has to succeed.
    if (failing_random.draws_seen() > failing_draw) {
      ASSERT_FALSE(verification.has_value()) << failing_draw;
      EXPECT_EQ(verification.error(), "csprng entropy source failed") << failing_draw;
    } else {  // the chain needed fewer draws than that
      EXPECT_TRUE(verification.has_value()) << failing_draw;
    }
  }
}

}  // namespace
