// The bundle reader on arbitrary bytes, and the file-name cleaner on the same bytes read as a name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "qor_zelvar_crypto/envelope/bundle.hpp"
#include "qor_zelvar_crypto/envelope/compression.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace envelope = qor_zelvar_crypto::envelope;
namespace text = qor_zelvar_platform::text;

namespace {

// Tries the name with masking off and on; a broken property ends in abort, which libFuzzer reports
// as a crash.
void check_cleaned_name(std::string_view name) {
  for (const bool mask : {false, true}) {
    const auto cleaned = envelope::sanitize_and_mask_filename(name, mask);
    if (!cleaned) {
      // No result is accepted only for a blank name, so any other input must yield a usable one.
      if (!text::is_blank(name)) std::abort();
      continue;
    }
    if (cleaned->empty() || !text::is_valid_utf8(*cleaned)) std::abort();
    if (cleaned->find_first_of("/:\\") != std::string_view::npos) std::abort();
    // Without the cast, bytes from 0x80 up are negative where char is signed and would count as
    // control characters.
    if (std::any_of(cleaned->begin(), cleaned->end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
      std::abort();
    }
    // 180 + 12 = 192, counted in characters, so a multi-byte name may take more bytes.
    const std::size_t limit = envelope::kMaxCleanedNameCharacters + envelope::kQuarantineSuffix.size();
    if (text::utf8_char_count(*cleaned) > limit) std::abort();
    if (mask && !cleaned->starts_with(envelope::kMaskedNamePrefix)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  check_cleaned_name({reinterpret_cast<const char*>(data), size});

  const auto entries = envelope::unpack_multi_file_bundle(input);
  if (!entries) {
    // Rejecting the input is a normal outcome; only a different error code fails the run.
    if (entries.error() != qor_zelvar_crypto::CryptoError::MalformedWireV2) std::abort();
    return 0;
  }
  if (entries->empty() || entries->size() > envelope::kMaxBundleEntries) std::abort();
  // What was read packs again, and the repacked bundle reads with the same contents in the same order.
  const auto repacked = envelope::pack_multi_file_bundle(*entries);
  if (!repacked) std::abort();
  const auto again = envelope::unpack_multi_file_bundle(repacked->span());
  // Equal sizes keep the indexing below in range.
  if (!again || again->size() != entries->size()) std::abort();
  for (std::size_t i = 0; i < entries->size(); ++i) {
    // Only contents are compared, since packing cleans names again and trims MIME types.
    if (!std::ranges::equal((*again)[i].bytes.span(), (*entries)[i].bytes.span())) std::abort();
  }
  return 0;
}
