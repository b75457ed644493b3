/*
 * Runs TransportPlanner::select over a table of argument sets and compares each result with the
 * plan or error written beside it. The helpers direct and relay build the expected plans, ok and
 * fails wrap them or an error into a Row, and rows() gathers the table. The parameterised test
 * runs once per row, and its branch follows the expected outcome, not the returned one. A separate
 * plain test pins the message text of both errors through to_string.
 */
#include "qor_zelvar_protocol/transport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace qor_zelvar_protocol::transport {

// Found by argument-dependent lookup, so failures show the plan's fields.
void PrintTo(const TransportPlan& plan, std::ostream* out) {
  *out << "{ttl_secs " << plan.ttl_secs << ", estimated_egress_yen " << plan.estimated_egress_yen << ", channel_code "
       << static_cast<int>(plan.channel_code) << ", use_relay " << plan.use_relay << "}";
}

namespace {

using modes::DispatchMode;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// 3 * 1024^3 bytes, which is above the signed 32-bit maximum of 2147483647, hence the 64-bit type.
constexpr std::uint64_t kThreeGiB = 3221225472;

const DispatchMode kRendezvous = DispatchMode::Rendezvous{"48****"};
const DispatchMode kBlindQorId = DispatchMode::BlindQorId{"ephemeral_demo", 481416};
const DispatchMode kHumanHold = DispatchMode::HumanHold{1500, true};
// Holds a space and a tab, so the rows using it expect a hint of nothing but whitespace to be
// refused.
const DispatchMode kBlankRendezvous = DispatchMode::Rendezvous{" \t"};
const DispatchMode kBlankBlindQorId = DispatchMode::BlindQorId{"", 0};
// The flag decides whether the length counts: 999 with true is refused and 1500 with true is
// accepted, while a row below passes 0 with false and still expects a plan.
const DispatchMode kShortRequiredHold = DispatchMode::HumanHold{999, true};

constexpr TransportPlan direct(std::uint64_t ttl_secs) {
  return {ttl_secs, 0, 1, false};
}
// Same positional layout as direct, so the two kinds of plan differ in channel code (2 against 1)
// and relay flag, and the lifetime is passed through uncapped.
constexpr TransportPlan relay(std::uint64_t ttl_secs) {
  return {ttl_secs, 0, 2, true};
}

struct Row {
  // Becomes the last part of the test's name, so GoogleTest needs it unique in the table and made
  // of letters, digits or underscores. The pointer is not owned; string literals outlive the run.
  const char* name;
  DispatchMode mode;
  std::uint64_t payload_len;
  bool peer_online;
  std::uint64_t ttl_secs;
  std::expected<TransportPlan, ProtocolError> outcome;
};

Row ok(const char* name, const DispatchMode& mode, std::uint64_t payload_len, bool peer_online, std::uint64_t ttl,
       TransportPlan plan) {
  return {name, mode, payload_len, peer_online, ttl, plan};
}
Row fails(const char* name, const DispatchMode& mode, std::uint64_t payload_len, bool peer_online, std::uint64_t ttl,
          ProtocolError error) {
  // std::unexpected selects the error side of outcome; in ok the plain plan converts to the value
  // side.
  return {name, mode, payload_len, peer_online, ttl, std::unexpected(error)};
}

// Limits are tested on both sides: lifetimes 899 and 900 come back unchanged while 901 becomes
// 900, and a payload of 3221225472 passes while 3221225473 fails. The lifetimes 0 and kU64Max
// would expose arithmetic that wraps.
std::vector<Row> rows() {
  using enum ProtocolError;
  return {
      // Only a rendezvous with the peer online goes direct, its life capped at 900 seconds.
      ok("RendezvousOnlineCapsAnHour", kRendezvous, 1024, true, 3600, direct(900)),
      ok("RendezvousOnlineKeepsTenMinutes", kRendezvous, 1024, true, 600, direct(600)),
      ok("RendezvousOnlineKeeps899", kRendezvous, 1024, true, 899, direct(899)),
      ok("RendezvousOnlineKeeps900", kRendezvous, 1024, true, 900, direct(900)),
      ok("RendezvousOnlineCaps901", kRendezvous, 1024, true, 901, direct(900)),
      ok("RendezvousOnlineCapsLargestLife", kRendezvous, 1024, true, kU64Max, direct(900)),
      ok("RendezvousOnlineKeepsZeroLife", kRendezvous, 1024, true, 0, direct(0)),
      ok("RendezvousOfflineUsesRelay", kRendezvous, 1024, false, 3600, relay(3600)),
      ok("RendezvousOfflineKeepsLargestLife", kRendezvous, 1024, false, kU64Max, relay(kU64Max)),
      ok("BlindQorIdOnlineUsesRelay", kBlindQorId, 1024, true, 3600, relay(3600)),
      ok("BlindQorIdOfflineUsesRelay", kBlindQorId, 1024, false, 604800, relay(604800)),
      ok("HumanHoldOnlineUsesRelay", kHumanHold, 1024, true, 3600, relay(3600)),
      ok("HumanHoldOfflineUsesRelay", kHumanHold, 1024, false, 60, relay(60)),
      ok("UnenforcedShortHoldIsValid", DispatchMode::HumanHold{0, false}, 1024, true, 3600, relay(3600)),
      // Payload length: 3 GiB itself is accepted.
      ok("EmptyPayload", kRendezvous, 0, true, 3600, direct(900)),
      ok("PayloadOneBelowThreeGiB", kRendezvous, kThreeGiB - 1, true, 3600, direct(900)),
      ok("PayloadOfExactlyThreeGiB", kRendezvous, kThreeGiB, true, 3600, direct(900)),
      ok("PayloadOfExactlyThreeGiBOnRelay", kHumanHold, kThreeGiB, false, 3600, relay(3600)),
      fails("PayloadOneAboveThreeGiB", kRendezvous, kThreeGiB + 1, true, 3600, PayloadTooLarge),
      fails("PayloadOneAboveThreeGiBOnRelay", kBlindQorId, kThreeGiB + 1, false, 3600, PayloadTooLarge),
      fails("LargestPayload", kHumanHold, kU64Max, true, 3600, PayloadTooLarge),
      // The mode is checked first, whatever the other arguments are.
      fails("BlankMaskedHint", kBlankRendezvous, 1024, true, 3600, InvalidDispatchMode),
      fails("BlankBlindId", kBlankBlindQorId, 1024, false, 3600, InvalidDispatchMode),
      fails("RequiredHoldTooShort", kShortRequiredHold, 1024, true, 3600, InvalidDispatchMode),
      fails("InvalidModeWinsOverOneAboveThreeGiB", kBlankRendezvous, kThreeGiB + 1, true, 3600, InvalidDispatchMode),
      fails("InvalidHoldWinsOverLargestPayload", kShortRequiredHold, kU64Max, false, 0, InvalidDispatchMode),
  };
}

class TransportChoice : public ::testing::TestWithParam<Row> {};

TEST_P(TransportChoice, FollowsTheChoiceTable) {
  const Row& row = GetParam();
  const auto result = TransportPlanner::select(row.mode, row.payload_len, row.peer_online, row.ttl_secs);
  if (row.outcome) {
    // ASSERT leaves the test here on failure, so the dereference below never meets an error. The
    // streamed error() is evaluated only when the assertion fails, which is when an error exists.
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_EQ(*result, *row.outcome);
  } else {
    ASSERT_FALSE(result.has_value()) << ::testing::PrintToString(*result);
    EXPECT_EQ(result.error(), row.outcome.error());
  }
}

// The lambda turns a row into a readable name, such as
// Table/TransportChoice.FollowsTheChoiceTable/BlankBlindId, in place of an index.
INSTANTIATE_TEST_SUITE_P(Table, TransportChoice, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameterised tests are listed under Table/TransportChoice, so this plain TEST can share the
// name without sharing their fixture class.
TEST(TransportChoice, ErrorsReadAsTheirFixedMessages) {
  // Each call here breaks a single rule, so the error it gets does not depend on the order of the
  // checks.
  const auto too_large = TransportPlanner::select(kRendezvous, kThreeGiB + 1, true, 3600);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(to_string(too_large.error()), "payload exceeds single-dispatch maximum");
  const auto invalid = TransportPlanner::select(kBlankRendezvous, 1024, true, 3600);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(to_string(invalid.error()), "invalid dispatch mode parameter");
}

}  // namespace
}  // namespace qor_zelvar_protocol::transport
