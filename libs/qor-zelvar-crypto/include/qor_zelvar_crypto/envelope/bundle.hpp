#pragma once
// The multi-file bundle "QORBNDL1": several files packed into one payload before sealing.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "qor_zelvar_crypto/error.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_crypto::envelope {

inline constexpr std::array<std::uint8_t, 8> kBundleMagic = {'Q', 'O', 'R', 'B', 'N', 'D', 'L', '1'};
inline constexpr std::uint32_t kMaxBundleEntries = 5'000;
// Room the reader reserves before reading, however many entries the bundle declares.
inline constexpr std::size_t kBundleEntriesReservedUpFront = 256;
// The name of an entry whose name cleans to nothing.
inline constexpr std::string_view kBundleFallbackFileName = "file.bin";

// One file of a bundle. The content is plaintext of a sealed payload, so it wipes itself.
struct BundledFileEntry {
  std::string file_name;
  std::string mime_type;
  qor_zelvar_platform::secret::SecretBytes bytes;
};

// Cleans every name (masking off) and trims every MIME type. ChunkSizeConfig for no entries, more than
// 5,000, or a name or MIME type longer than 65,535 bytes.
[[nodiscard]] std::expected<qor_zelvar_platform::secret::SecretBytes, CryptoError> pack_multi_file_bundle(
    std::span<const BundledFileEntry> entries);

// The entries in bundle order with cleaned names and MIME types as stored; MalformedWireV2 for anything
// that is not exactly one well-formed bundle.
[[nodiscard]] std::expected<std::vector<BundledFileEntry>, CryptoError> unpack_multi_file_bundle(
    std::span<const std::uint8_t> bundle);

}  // namespace qor_zelvar_crypto::envelope
