#pragma once
// How long a dispatch may live, and the in-memory burn-on-receive ledger.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <vector>

#include "qor_zelvar_protocol/error.hpp"

namespace qor_zelvar_protocol::drosk {

inline constexpr std::uint64_t kMinTtlSecs = 60;      // one minute
inline constexpr std::uint64_t kMaxTtlSecs = 604800;  // seven days

// The life of a dispatch in whole seconds; only a value within [kMinTtlSecs, kMaxTtlSecs] can exist.
class DroskPolicy {
 public:
  // Both bounds are inclusive; anything outside gives TtlOutOfBounds.
  [[nodiscard]] static std::expected<DroskPolicy, ProtocolError> create(std::uint64_t ttl_secs) noexcept;

  [[nodiscard]] std::uint64_t ttl_secs() const noexcept { return ttl_secs_; }

  friend bool operator==(const DroskPolicy&, const DroskPolicy&) = default;

 private:
  explicit DroskPolicy(std::uint64_t ttl_secs) noexcept : ttl_secs_(ttl_secs) {}

  std::uint64_t ttl_secs_;
};

inline constexpr std::size_t kEnvelopeIdBytes = 16;
using EnvelopeId = std::array<std::uint8_t, kEnvelopeIdBytes>;

struct RecordState {
  std::vector<std::uint8_t> payload;
  std::uint64_t expires_at;  // whole seconds since 1970
};

// Hands each deposited envelope out at most once: the first consume removes it, and an expired entry is
// wiped instead of handed out. Holds no lock; a ledger shared between threads must be guarded by its owner.
class BurnOnReceiveLedger {
 public:
  BurnOnReceiveLedger() = default;

  // Takes the payload over with expires_at = now + ttl_secs (saturating). An id already present gives
  // EnvelopeAlreadyExists, drops the offered payload and leaves the existing entry as it was.
  [[nodiscard]] std::expected<void, ProtocolError> deposit(std::span<const std::uint8_t, kEnvelopeIdBytes> envelope_id,
                                                           std::vector<std::uint8_t> payload, std::uint64_t now,
                                                           std::uint64_t ttl_secs);

  // Removes the entry whatever the outcome. Before expires_at the payload goes to the caller; at or after
  // it the payload is zeroed and released and the result is EnvelopeExpiredAndPurged. An id that is not
  // held gives EnvelopeNotFound.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtocolError> consume_and_burn(
      std::span<const std::uint8_t, kEnvelopeIdBytes> envelope_id, std::uint64_t now);

  // Total payload length of all entries held, expired ones included (expiry is looked at only on consume).
  [[nodiscard]] std::uint64_t active_bytes() const noexcept;

 private:
  std::map<EnvelopeId, RecordState> records_;
};

}  // namespace qor_zelvar_protocol::drosk
