/*
 * Validates the mode and the payload size, then decides between the direct and the relay path and
 * fills in the plan. The single flag direct drives the lifetime, channel code and relay flag, so
 * they cannot contradict each other.
 */
#include "qor_zelvar_protocol/transport.hpp"

#include <algorithm>
#include <variant>

namespace qor_zelvar_protocol::transport {

std::expected<TransportPlan, ProtocolError> TransportPlanner::select(const modes::DispatchMode& mode,
                                                                     std::uint64_t payload_len, bool peer_online,
                                                                     std::uint64_t ttl_secs) noexcept {
  // An invalid mode wins over an oversized payload.
  if (auto valid = mode.validate(); !valid) return std::unexpected(valid.error());
  if (payload_len > kMaxSingleDispatchBytes) return std::unexpected(ProtocolError::PayloadTooLarge);

  const bool direct = std::holds_alternative<modes::DispatchMode::Rendezvous>(mode.variant()) && peer_online;
  // A direct plan turns 3600 seconds into 900 and leaves 600 alone; a relay plan keeps the
  // lifetime as given.
  return TransportPlan{
      .ttl_secs = direct ? std::min(ttl_secs, kMaxDirectTtlSecs) : ttl_secs,
      .estimated_egress_yen = 0,
      .channel_code = direct ? kDirectChannelCode : kRelayChannelCode,
      .use_relay = !direct,
  };
}

}  // namespace qor_zelvar_protocol::transport
