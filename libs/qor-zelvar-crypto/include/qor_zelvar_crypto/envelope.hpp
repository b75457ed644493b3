#pragma once
// The envelope formats of the sealing library and their shared helpers.
#include <cstdint>
#include <span>
#include <string>

#include "qor_zelvar_crypto/envelope/bundle.hpp"
#include "qor_zelvar_crypto/envelope/compression.hpp"
#include "qor_zelvar_crypto/envelope/envelope_v1.hpp"
#include "qor_zelvar_crypto/envelope/framed_v1.hpp"
#include "qor_zelvar_crypto/envelope/frames.hpp"
#include "qor_zelvar_crypto/envelope/inbox_token.hpp"
#include "qor_zelvar_crypto/envelope/proofs.hpp"
#include "qor_zelvar_crypto/envelope/seal_v2.hpp"
#include "qor_zelvar_crypto/envelope/wire_v2.hpp"

namespace qor_zelvar_crypto::envelope {

// Lower-case hex, two digits per byte, high nibble first; the one hex encoder of the library.
[[nodiscard]] std::string hex_encode_bytes(std::span<const std::uint8_t> bytes);

}  // namespace qor_zelvar_crypto::envelope
