/*
 * Validates the mode held in the variant by visiting it, where overload resolution picks the
 * matching is_valid, and derives the mode id from the variant's index.
 */
#include "qor_zelvar_protocol/modes.hpp"

#include "unicode_whitespace.hpp"

namespace qor_zelvar_protocol::modes {
namespace {

bool is_valid(const DispatchMode::Rendezvous& mode) noexcept {
  return !detail::is_unicode_blank(mode.masked_hint);
}

// The epoch hour is not examined: any hour is a valid blinding epoch.
bool is_valid(const DispatchMode::BlindQorId& mode) noexcept {
  return !detail::is_unicode_blank(mode.blind_id);
}

bool is_valid(const DispatchMode::HumanHold& mode) noexcept {
  // An optional hold passes with any length, 0 included; a required one passes from exactly 1000
  // ms.
  return !mode.require_hold || mode.hold_ms >= kMinRequiredHoldMs;
}

}  // namespace

std::expected<void, ProtocolError> DispatchMode::validate() const noexcept {
  const bool valid = std::visit([](const auto& mode) { return is_valid(mode); }, variant_);
  if (!valid) return std::unexpected(ProtocolError::InvalidDispatchMode);
  return {};
}

std::uint8_t DispatchMode::mode_id() const noexcept {
  // BlindQorId sits at index 1 and gets id 2.
  return static_cast<std::uint8_t>(variant_.index() + 1);
}

}  // namespace qor_zelvar_protocol::modes
