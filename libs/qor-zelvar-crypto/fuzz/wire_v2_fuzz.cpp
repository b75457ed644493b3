// The version 2 wire reader on arbitrary bytes: it fails only with its two errors, and whatever it reads
// writes back to the same bytes, except byte 5, which is never read and always written as 1.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qor_zelvar_crypto/envelope/wire_v2.hpp"

namespace envelope = qor_zelvar_crypto::envelope;
using qor_zelvar_crypto::CryptoError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto read = envelope::ZelvarEnvelopeV2::from_wire_bytes(input);
  if (!read) {
    if (read.error() != CryptoError::MalformedWireV2 && read.error() != CryptoError::UnsupportedProtocolVersion) {
      std::abort();
    }
    return 0;
  }
  if (read->chunks.empty() || read->chunks.size() > envelope::kWireV2MaxChunks) std::abort();

  const auto written = read->to_wire_bytes();
  if (!written || written->size() != input.size() || (*written)[5] != 1) std::abort();
  if (!std::equal(input.begin(), input.begin() + 5, written->begin())) std::abort();
  if (!std::equal(input.begin() + 6, input.end(), written->begin() + 6)) std::abort();

  // The digest is taken over exactly the header that was written.
  const auto header = read->canonical_header_bytes();
  if (!header || !std::equal(header->begin(), header->end(), written->begin())) std::abort();
  return 0;
}
