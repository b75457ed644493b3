#pragma once
// Every failure of the dispatch policy library is one ProtocolError; each variant has exactly one fixed message.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace qor_zelvar_protocol {

// The numbers are the order of declaration; no number ever leaves the library, only the message.
enum class ProtocolError : std::uint8_t {
  TtlOutOfBounds,
  EnvelopeNotFound,
  EnvelopeAlreadyExists,
  // Raised by no operation; kept so that the enumeration and its messages stay complete.
  EnvelopeAlreadyBurned,
  EnvelopeExpiredAndPurged,
  InvalidDispatchMode,
  PayloadTooLarge,
};

// The variant's display text; the only rendering of a ProtocolError.
[[nodiscard]] std::string_view message(ProtocolError error) noexcept;
[[nodiscard]] std::string to_string(ProtocolError error);
std::ostream& operator<<(std::ostream& out, ProtocolError error);

}  // namespace qor_zelvar_protocol
