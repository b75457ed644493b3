#pragma once
// A diagnostic of the whole version 1 sealing chain, entirely in memory: seal, hold in a burn-on-receive
// ledger, burn out, open again. Nothing leaves the command.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qor_zelvar_native/records.hpp"

namespace qor_zelvar_native::commands {

// `mode_kind` "rendezvous" or "blind_qor_id", compared exactly; anything else is a required human hold.
[[nodiscard]] std::expected<SealVerificationDto, std::string> seal_and_verify_demo_payload(
    std::string_view mode_kind, std::string_view payload_text, std::uint64_t ttl_secs);

}  // namespace qor_zelvar_native::commands
