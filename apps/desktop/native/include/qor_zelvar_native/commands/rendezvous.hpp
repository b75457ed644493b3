#pragma once
// The rendezvous commands: the sender's code and room, the receiver's key pair authenticated under the
// code's digits, and the sender's seal to those keys. The six digits never leave the two devices.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qor_zelvar_native/records.hpp"

namespace qor_zelvar_native::commands {

// The code's four slot characters followed by "-******"; "SLOT-******" when the code cannot be cut
// after its fourth byte.
[[nodiscard]] std::string mask_rendezvous_code(std::string_view code);

// A fresh slotted code, its room id, the masked hint and the transport channel for `peer_online`.
[[nodiscard]] std::expected<RendezvousSessionDto, std::string> generate_rendezvous_session(std::uint64_t ttl_secs,
                                                                                           bool peer_online);

// A fresh key pair for this exchange and the MAC of its public keys under the code.
[[nodiscard]] std::expected<RendezvousJoinBundleDto, std::string> rendezvous_init_keypair(std::string_view code);

// Checks the receiver's key MAC, then seals the payload to those keys; the version 1 envelope as JSON text.
[[nodiscard]] std::expected<std::string, std::string> rendezvous_seal_for_peer(const RendezvousSealRequest& req);

}  // namespace qor_zelvar_native::commands
