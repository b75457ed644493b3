// Every variant of the strict decoder on arbitrary text: it either refuses with a message or decodes to
// bytes that encode back to exactly the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qor_zelvar_platform/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace base64 = qor_zelvar_platform::base64;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto variant : {base64::Variant::Standard, base64::Variant::StandardNoPad, base64::Variant::UrlSafe,
                             base64::Variant::UrlSafeNoPad}) {
    const auto decoded = base64::decode(text, variant);
    if (!decoded) {
      if (decoded.error().message().empty()) std::abort();
      continue;
    }
    if (base64::encode(*decoded, variant) != text) std::abort();
  }
  return 0;
}
