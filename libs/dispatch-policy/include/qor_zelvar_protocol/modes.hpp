#pragma once
// The dispatch modes that gate a dispatch, their validation and the mode id that sealed envelopes carry.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "qor_zelvar_protocol/error.hpp"

namespace qor_zelvar_protocol::modes {

// The reverse-inbox drop writes this mode id into its envelopes; it has no DispatchMode variant.
inline constexpr std::uint8_t kReverseInboxDropModeId = 4;

// The minimum hold when a hold is required.
inline constexpr std::uint32_t kMinRequiredHoldMs = 1000;

class DispatchMode {
 public:
  // Two people present at the same time.
  struct Rendezvous {
    std::string masked_hint;  // the code as shown to others, its secret part masked
    friend bool operator==(const Rendezvous&, const Rendezvous&) = default;
  };
  struct BlindQorId {
    std::string blind_id;
    std::uint64_t epoch_hour;  // whole hours since 1970
    friend bool operator==(const BlindQorId&, const BlindQorId&) = default;
  };
  // A human hold of hold_ms milliseconds, enforced only when require_hold is set.
  struct HumanHold {
    std::uint32_t hold_ms;
    bool require_hold;
    friend bool operator==(const HumanHold&, const HumanHold&) = default;
  };

  // The order of the alternatives fixes the mode ids: position plus one.
  using Variant = std::variant<Rendezvous, BlindQorId, HumanHold>;

  // Implicit, so that a variant's value can stand wherever a mode is expected.
  DispatchMode(Rendezvous mode) : variant_(std::move(mode)) {}
  DispatchMode(BlindQorId mode) : variant_(std::move(mode)) {}
  DispatchMode(HumanHold mode) noexcept : variant_(mode) {}

  // Rendezvous and BlindQorId need a text that is not blank after trimming Unicode white space;
  // HumanHold is invalid only when the hold is required and shorter than kMinRequiredHoldMs.
  [[nodiscard]] std::expected<void, ProtocolError> validate() const noexcept;

  // 1 rendezvous, 2 blind identifier, 3 human hold.
  [[nodiscard]] std::uint8_t mode_id() const noexcept;

  [[nodiscard]] const Variant& variant() const noexcept { return variant_; }

  friend bool operator==(const DispatchMode&, const DispatchMode&) = default;

 private:
  Variant variant_;
};

}  // namespace qor_zelvar_protocol::modes
