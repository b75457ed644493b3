#pragma once
// gzip (RFC 1952) on zlib: in-memory compression into one member, and an inflater with a hard output
// limit. Both work on plaintext, so their buffers and zlib's own working memory are wiped when released.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "qor_zelvar_platform/error.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::gzip {

// The inflater never allocates more than this before output has actually been produced, however large
// the limit it is given.
inline constexpr std::size_t kFirstOutputBufferBytes = std::size_t{4} << 20;

// One gzip member at deflate level 1 with zlib's default header (no name, no comment).
// Error::PrimitiveFailure when zlib fails.
[[nodiscard]] std::expected<secret::SecretBytes, Error> compress(std::span<const std::uint8_t> input);

enum class InflateError : std::uint8_t {
  Malformed,        // bad header, corrupt data, check-sum or length mismatch, or a stream that ends early
  CeilingExceeded,  // the member inflates to more than the allowed number of bytes
  LibraryFailure,   // zlib or the allocator could not provide working memory
};

struct Inflated {
  secret::SecretBytes bytes;
  std::size_t input_consumed = 0;  // bytes of the input that formed the first member
  std::size_t trailing_bytes = 0;  // bytes after it, left unread: the caller decides whether that is an error
};

// Inflates the first gzip member of `input`, producing at most `max_output` bytes. The output buffer
// starts at min(max_output, kFirstOutputBufferBytes) and grows only as inflated data fills it. On any
// failure the partial output is wiped before it is released.
[[nodiscard]] std::expected<Inflated, InflateError> inflate_bounded(std::span<const std::uint8_t> input,
                                                                    std::uint64_t max_output);

}  // namespace qor_zelvar_platform::gzip
