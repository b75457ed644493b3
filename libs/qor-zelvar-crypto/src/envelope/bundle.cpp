/*
 * Packs several files into one byte string and splits it again. The layout is the magic, a 32-bit
 * entry count, then for each entry a 16-bit name length and name, a 16-bit MIME length and MIME
 * type, and a 64-bit content length and content. Writer and reader must keep the same field order,
 * since nothing but the lengths marks where a field ends. Names are cleaned in both directions,
 * and unpacking yields either every entry or an error.
 */
#include "qor_zelvar_crypto/envelope/bundle.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "qor_zelvar_crypto/envelope/compression.hpp"
#include "qor_zelvar_platform/bytes.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace qor_zelvar_crypto::envelope {
namespace {

namespace bytes = qor_zelvar_platform::bytes;
namespace secret = qor_zelvar_platform::secret;
namespace text = qor_zelvar_platform::text;

// The largest length a 16-bit prefix can hold, 65535.
constexpr std::size_t kMaxBundleTextBytes = std::numeric_limits<std::uint16_t>::max();

// Cleans without masking. A blank name gives no result and takes the bundle fallback here, while
// one made only of dots gets the sanitizer's own fallback.
[[nodiscard]] std::string cleaned_entry_name(std::string_view name) {
  auto cleaned = sanitize_and_mask_filename(name, false);
  return cleaned ? std::move(*cleaned) : std::string(kBundleFallbackFileName);
}

// Borrows the bytes without copying, so the view must not outlive the field.
[[nodiscard]] std::string_view as_text(std::span<const std::uint8_t> field) noexcept {
  return {reinterpret_cast<const char*>(field.data()), field.size()};
}

// One entry at the reader's position, or none when any of its fields does not fit or read.
[[nodiscard]] std::optional<BundledFileEntry> read_entry(bytes::ByteReader& reader) {
  const auto name_length = reader.read_u16();
  if (!name_length) return std::nullopt;
  const auto name = reader.take(*name_length);
  if (!name || !text::is_valid_utf8(as_text(*name))) return std::nullopt;

  const auto mime_length = reader.read_u16();
  if (!mime_length) return std::nullopt;
  const auto mime = reader.take(*mime_length);
  if (!mime || !text::is_valid_utf8(as_text(*mime))) return std::nullopt;

  // The cursor compares the declared length with what remains, so no length can wrap the end offset.
  const auto content_length = reader.read_u64();
  if (!content_length) return std::nullopt;
  const auto content = reader.take(*content_length);
  if (!content) return std::nullopt;

  // The name is cleaned again because the bundle may come from another packer: "../a.txt" becomes
  // "_a.txt". The MIME type is kept as read.
  return BundledFileEntry{cleaned_entry_name(as_text(*name)), std::string(as_text(*mime)),
                          secret::SecretBytes(*content)};
}

}  // namespace

std::expected<secret::SecretBytes, CryptoError> pack_multi_file_bundle(std::span<const BundledFileEntry> entries) {
  // The same limits as in unpacking, so a bundle with a count the reader would refuse is not
  // produced.
  if (entries.empty() || entries.size() > kMaxBundleEntries) return std::unexpected(CryptoError::ChunkSizeConfig);

  // The writer's buffer wipes itself, so an early return below leaves nothing of the files behind.
  bytes::SecretByteWriter writer;
  writer.write_bytes(kBundleMagic).write_u32(static_cast<std::uint32_t>(entries.size()));
  for (const BundledFileEntry& entry : entries) {
    const std::string name = cleaned_entry_name(entry.file_name);
    const std::string_view mime = text::trim_unicode_whitespace(entry.mime_type);
    // Checked after cleaning and trimming, on the bytes really written. Without it the cast would
    // cut a length of 65540 to 4, and the reader would take the remaining text for the following
    // fields.
    if (name.size() > kMaxBundleTextBytes || mime.size() > kMaxBundleTextBytes) {
      return std::unexpected(CryptoError::ChunkSizeConfig);
    }
    writer.write_u16(static_cast<std::uint16_t>(name.size())).write_text(name);
    writer.write_u16(static_cast<std::uint16_t>(mime.size())).write_text(mime);
    writer.write_u64(entry.bytes.size()).write_bytes(entry.bytes.span());
  }
  return std::move(writer).finish();
}

std::expected<std::vector<BundledFileEntry>, CryptoError> unpack_multi_file_bundle(
    std::span<const std::uint8_t> bundle) {
  constexpr auto kMalformed = CryptoError::MalformedWireV2;
  bytes::ByteReader reader(bundle);
  const auto magic = reader.take_array<kBundleMagic.size()>();
  if (!magic || *magic != kBundleMagic) return std::unexpected(kMalformed);
  const auto count = reader.read_u32();
  if (!count || *count == 0 || *count > kMaxBundleEntries) return std::unexpected(kMalformed);

  std::vector<BundledFileEntry> entries;
  // The count is only a claim until the entries are read, so the early reservation is capped; the
  // vector grows further as real entries arrive.
  entries.reserve(std::min<std::size_t>(*count, kBundleEntriesReservedUpFront));
  for (std::uint32_t index = 0; index < *count; ++index) {
    auto entry = read_entry(reader);
    if (!entry) return std::unexpected(kMalformed);
    entries.push_back(std::move(*entry));
  }
  // Bytes left after the last counted entry make the whole bundle malformed.
  if (!reader.at_end()) return std::unexpected(kMalformed);
  return entries;
}

}  // namespace qor_zelvar_crypto::envelope
