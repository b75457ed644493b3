// Both cleartext frame readers on arbitrary bytes. Whatever reads must pack again and read back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qor_zelvar_crypto/envelope/frames.hpp"

namespace envelope = qor_zelvar_crypto::envelope;

namespace {

void check_round_trip(const envelope::UnsealedFramedPayload& read) {
  auto padded = envelope::pack_cleartext_frame_padded(read.metadata, read.payload.span());
  // Rewriting may lengthen the JSON (nulls for keys that were missing), past the limit near it.
  if (!padded) {
    if (padded.error() != qor_zelvar_crypto::CryptoError::ChunkSizeConfig) std::abort();
    return;
  }
  if (padded->size() % envelope::kPaddedFrameStepBytes != 0) std::abort();
  const auto again = envelope::unpack_cleartext_frame_any(padded->span());
  if (!again || !(again->metadata == read.metadata) ||
      !std::ranges::equal(again->payload.span(), read.payload.span())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto legacy = envelope::unpack_cleartext_frame(input);
  if (legacy) check_round_trip(*legacy);
  const auto any = envelope::unpack_cleartext_frame_any(input);
  if (any) check_round_trip(*any);
  for (const auto& result : {&legacy, &any}) {
    if (!*result && result->error() != qor_zelvar_crypto::CryptoError::AeadAuthentication) std::abort();
  }
  return 0;
}
