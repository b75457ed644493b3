/*
 * Gives each ProtocolError its fixed text in a single switch. The string conversion and the stream
 * operator both go through it, so the renderings cannot drift apart.
 */
#include "qor_zelvar_protocol/error.hpp"

namespace qor_zelvar_protocol {

std::string_view message(ProtocolError error) noexcept {
  // Without a default label, compilers that warn on incomplete switches can report an enumerator
  // that has no text.
  switch (error) {
    case ProtocolError::TtlOutOfBounds: return "drosk ttl outside permitted bounds [60s, 604800s]";
    case ProtocolError::EnvelopeNotFound: return "envelope not found";
    case ProtocolError::EnvelopeAlreadyExists: return "envelope already exists";
    case ProtocolError::EnvelopeAlreadyBurned: return "envelope already burned on receive";
    case ProtocolError::EnvelopeExpiredAndPurged: return "envelope expired under drosk policy and purged";
    case ProtocolError::InvalidDispatchMode: return "invalid dispatch mode parameter";
    case ProtocolError::PayloadTooLarge: return "payload exceeds single-dispatch maximum";
  }
  // Reached only by a value that matches no enumerator.
  return "unknown protocol error";
}

std::string to_string(ProtocolError error) {
  return std::string(message(error));
}

std::ostream& operator<<(std::ostream& out, ProtocolError error) {
  return out << message(error);
}

}  // namespace qor_zelvar_protocol
