#pragma once
// The JSON form of PayloadMetadata; only the cleartext frame functions use it.
#include <cstdint>
#include <expected>
#include <span>

#include "qor_zelvar_crypto/envelope/frames.hpp"
#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_crypto::envelope::metadata_json {

// Compact JSON, keys in field order; StreamIo when a text is not UTF-8 or the writer runs out of memory.
[[nodiscard]] std::expected<qor_zelvar_platform::secret::SecretBytes, CryptoError> write(
    const PayloadMetadata& metadata);

// The object or the array form; AeadAuthentication for anything else, as the frame readers report it.
[[nodiscard]] std::expected<PayloadMetadata, CryptoError> read(std::span<const std::uint8_t> json);

}  // namespace qor_zelvar_crypto::envelope::metadata_json
