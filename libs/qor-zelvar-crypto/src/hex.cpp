/*
 * Offers the platform's hex encoder under the envelope namespace, unchanged, for fingerprints and
 * safety numbers.
 */
#include "qor_zelvar_crypto/envelope.hpp"
#include "qor_zelvar_platform/hex.hpp"

namespace qor_zelvar_crypto::envelope {

std::string hex_encode_bytes(std::span<const std::uint8_t> bytes) { return qor_zelvar_platform::hex::encode(bytes); }

}  // namespace qor_zelvar_crypto::envelope
