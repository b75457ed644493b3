// Bounded inflation of arbitrary bytes under a small ceiling. The first four bytes choose the expected
// length and the ceiling; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qor_zelvar_crypto/envelope/compression.hpp"

namespace envelope = qor_zelvar_crypto::envelope;
using qor_zelvar_crypto::CryptoError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint64_t expected_length = (std::uint64_t{data[0]} << 8U | data[1]) * 4U;  // up to 256 KiB
  const std::uint64_t ceiling = (std::uint64_t{data[2]} << 8U | data[3]) * 4U;
  const std::span<const std::uint8_t> stream(data + 4, size - 4);

  const auto inflated = envelope::decompress_gzip_bounded(stream, expected_length, ceiling);
  if (inflated) {
    if (inflated->size() != expected_length || expected_length > ceiling) std::abort();
    return 0;
  }
  switch (inflated.error()) {
    case CryptoError::DecompressionCeiling:
    case CryptoError::CompressedStreamMalformed: break;
    default: std::abort();
  }
  if (ceiling < expected_length && inflated.error() != CryptoError::DecompressionCeiling) std::abort();
  return 0;
}
