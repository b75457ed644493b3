/*
 * Checks the permitted range of a lifetime and keeps payloads in a ledger that gives a deposit out
 * at most once. A deposit stores the payload with an absolute expiry, and a consume takes the
 * entry out first and only then compares the caller's time with that expiry. No clock is read and
 * nothing is swept in the background, so an expired entry stays and counts until it is consumed.
 */
#include "qor_zelvar_protocol/drosk.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "wipe.hpp"

namespace qor_zelvar_protocol::drosk {
namespace {

// The test against kMax - a cannot wrap, so an overlong life sticks at kMax instead of turning
// into an early expiry.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return b > kMax - a ? kMax : a + b;
}

EnvelopeId to_key(std::span<const std::uint8_t, kEnvelopeIdBytes> envelope_id) noexcept {
  EnvelopeId key;
  std::copy(envelope_id.begin(), envelope_id.end(), key.begin());
  return key;
}

}  // namespace

std::expected<DroskPolicy, ProtocolError> DroskPolicy::create(std::uint64_t ttl_secs) noexcept {
  if (ttl_secs < kMinTtlSecs || ttl_secs > kMaxTtlSecs) return std::unexpected(ProtocolError::TtlOutOfBounds);
  return DroskPolicy(ttl_secs);
}

std::expected<void, ProtocolError> BurnOnReceiveLedger::deposit(
    std::span<const std::uint8_t, kEnvelopeIdBytes> envelope_id, std::vector<std::uint8_t> payload, std::uint64_t now,
    std::uint64_t ttl_secs) {
  const EnvelopeId key = to_key(envelope_id);
  // The offered payload is released with this call; the existing entry stays exactly as it was.
  if (records_.contains(key)) return std::unexpected(ProtocolError::EnvelopeAlreadyExists);
  // The life is not held to the DroskPolicy bounds here; zero is accepted too.
  records_.emplace(key, RecordState{std::move(payload), saturating_add(now, ttl_secs)});
  return {};
}

std::expected<std::vector<std::uint8_t>, ProtocolError> BurnOnReceiveLedger::consume_and_burn(
    std::span<const std::uint8_t, kEnvelopeIdBytes> envelope_id, std::uint64_t now) {
  auto node = records_.extract(to_key(envelope_id));
  if (node.empty()) return std::unexpected(ProtocolError::EnvelopeNotFound);
  // The entry has left the ledger: whatever happens below, a second consume finds nothing.
  RecordState& record = node.mapped();
  // The expiry itself is already too late: 1000 + 60 hands out at 1059 and purges at 1060.
  if (now < record.expires_at) return std::move(record.payload);
  // Must run before node is destroyed, which frees the buffer.
  detail::wipe_whole_capacity(record.payload);
  return std::unexpected(ProtocolError::EnvelopeExpiredAndPurged);
}

std::uint64_t BurnOnReceiveLedger::active_bytes() const noexcept {
  std::uint64_t total = 0;
  for (const auto& [envelope_id, record] : records_) total += record.payload.size();
  return total;
}

}  // namespace qor_zelvar_protocol::drosk
