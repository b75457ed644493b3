#pragma once
// The one error enumeration of the platform layer. Callers in the sealing library map these to their
// own variants; none of these texts reaches a user directly.
#include <cstdint>
#include <string_view>

namespace qor_zelvar_platform {

enum class Error : std::uint8_t {
  EntropySource,         // the system random source failed
  InvalidLength,         // an input or requested output length the primitive refuses
  InvalidKey,            // a key that fails its encoding or consistency check
  DegenerateResult,      // an all-zero X25519 output (low-order point)
  AuthenticationFailed,  // an AEAD tag that does not verify
  PrimitiveFailure,      // the underlying library reported a failure
};

[[nodiscard]] std::string_view error_message(Error error) noexcept;

}  // namespace qor_zelvar_platform
