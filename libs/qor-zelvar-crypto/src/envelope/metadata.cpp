#include "envelope/metadata.hpp"

#include <new>
#include <string>
#include <type_traits>

#include "qor_zelvar_platform/json.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace qor_zelvar_crypto::envelope {

// The field order is the key order of the writer and the element order of the array form. The last
// three may be left off the array form; the last two are also left out of the object when absent.
constexpr auto json_record(std::type_identity<PayloadMetadata>) {
  namespace json = qor_zelvar_platform::json;
  constexpr json::FieldOptions kOptionalAtTheEnd{.may_be_left_off = true, .omitted_when_absent = false};
  constexpr json::FieldOptions kLeftOutWhenAbsent{.may_be_left_off = true, .omitted_when_absent = true};
  return json::record<PayloadMetadata>(
      "PayloadMetadata", json::field("mime_type", &PayloadMetadata::mime_type),
      json::field("file_name", &PayloadMetadata::file_name),
      json::field("sent_at_unix", &PayloadMetadata::sent_at_unix),
      json::field("payload_sha256", &PayloadMetadata::payload_sha256, kOptionalAtTheEnd),
      json::field("compression", &PayloadMetadata::compression, kLeftOutWhenAbsent),
      json::field("uncompressed_bytes", &PayloadMetadata::uncompressed_bytes, kLeftOutWhenAbsent));
}

namespace metadata_json {
namespace {

namespace json = qor_zelvar_platform::json;
namespace secret = qor_zelvar_platform::secret;
namespace text = qor_zelvar_platform::text;

[[nodiscard]] bool optional_text_is_utf8(const std::optional<std::string>& value) noexcept {
  return !value || text::is_valid_utf8(*value);
}

void wipe_text(std::string& value) noexcept {
  secret::wipe({reinterpret_cast<std::uint8_t*>(value.data()), value.size()});
}

}  // namespace

std::expected<secret::SecretBytes, CryptoError> write(const PayloadMetadata& metadata) {
  // JSON text is UTF-8; a name or type that is not cannot be written.
  if (!text::is_valid_utf8(metadata.mime_type) || !optional_text_is_utf8(metadata.file_name) ||
      !optional_text_is_utf8(metadata.compression)) {
    return std::unexpected(CryptoError::StreamIo);
  }
  try {
    std::string written = json::write(metadata);
    secret::SecretBytes out({reinterpret_cast<const std::uint8_t*>(written.data()), written.size()});
    wipe_text(written);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(CryptoError::StreamIo);
  }
}

std::expected<PayloadMetadata, CryptoError> read(std::span<const std::uint8_t> json_bytes) {
  try {
    auto metadata = json::read<PayloadMetadata>(json_bytes);
    if (!metadata) return std::unexpected(CryptoError::AeadAuthentication);
    return std::move(*metadata);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CryptoError::AeadAuthentication);
  }
}

}  // namespace metadata_json
}  // namespace qor_zelvar_crypto::envelope
