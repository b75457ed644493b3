/*
 * Gives each error code a fixed text; the switch has no default, so a value outside the listed
 * enumerators drops through to "unknown error".
 */
#include "qor_zelvar_platform/error.hpp"

namespace qor_zelvar_platform {

std::string_view error_message(Error error) noexcept {
  switch (error) {
    case Error::EntropySource: return "system random source failed";
    case Error::InvalidLength: return "invalid length";
    case Error::InvalidKey: return "invalid key";
    case Error::DegenerateResult: return "degenerate result";
    case Error::AuthenticationFailed: return "authentication failed";
    case Error::PrimitiveFailure: return "primitive failure";
  }
  return "unknown error";
}

}  // namespace qor_zelvar_platform
