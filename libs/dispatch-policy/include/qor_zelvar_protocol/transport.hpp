#pragma once
// Chooses whether a dispatch goes directly from peer to peer or through the relay service.
#include <cstdint>
#include <expected>

#include "qor_zelvar_protocol/error.hpp"
#include "qor_zelvar_protocol/modes.hpp"

namespace qor_zelvar_protocol::transport {

inline constexpr std::uint64_t kMaxSingleDispatchBytes = 3221225472;  // 3 GiB, itself accepted
inline constexpr std::uint64_t kMaxDirectTtlSecs = 900;
inline constexpr std::uint8_t kDirectChannelCode = 1;
inline constexpr std::uint8_t kRelayChannelCode = 2;

struct TransportPlan {
  std::uint64_t ttl_secs;              // shortened to at most kMaxDirectTtlSecs on the direct path
  std::uint32_t estimated_egress_yen;  // always 0
  std::uint8_t channel_code;           // kDirectChannelCode or kRelayChannelCode
  bool use_relay;
  friend bool operator==(const TransportPlan&, const TransportPlan&) = default;
};

class TransportPlanner {
 public:
  // Checks in this order: the mode (InvalidDispatchMode, whatever the other arguments), then the payload
  // length (PayloadTooLarge above kMaxSingleDispatchBytes). Only a rendezvous with the peer online goes direct.
  [[nodiscard]] static std::expected<TransportPlan, ProtocolError> select(const modes::DispatchMode& mode,
                                                                          std::uint64_t payload_len, bool peer_online,
                                                                          std::uint64_t ttl_secs) noexcept;
};

}  // namespace qor_zelvar_protocol::transport
