#pragma once
// HKDF-SHA256 (RFC 5869), extract and expand as separate steps.
#include <cstdint>
#include <expected>
#include <span>

#include "qor_zelvar_platform/error.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::hkdf {

using Prk = secret::SecretArray<32>;

// An empty salt means HashLen zero bytes, as RFC 5869 says.
[[nodiscard]] Prk extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);

// Fills `okm`; more than 255 * 32 bytes gives Error::InvalidLength.
[[nodiscard]] std::expected<void, Error> expand(const Prk& prk, std::span<const std::uint8_t> info,
                                                std::span<std::uint8_t> okm);

}  // namespace qor_zelvar_platform::hkdf
