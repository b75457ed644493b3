#include "qor_zelvar_platform/gzip.hpp"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace qor_zelvar_platform::gzip {
namespace {

// 15-bit window plus 16: the gzip wrapper, and only that (no zlib or raw deflate streams).
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kFastestLevel = 1;
constexpr int kDefaultMemLevel = 8;

// zlib keeps a window of recent plaintext (and deflate its hash chains over it) in memory it allocates
// itself and frees without clearing. These hooks record each block's size in front of it, so that the
// block can be wiped before it goes back to the system.
constexpr std::size_t kBlockHeaderBytes = alignof(std::max_align_t);

void* wiping_alloc(void* /*opaque*/, uInt items, uInt size) noexcept {
  const std::size_t bytes = std::size_t{items} * std::size_t{size};
  auto* block = static_cast<std::uint8_t*>(std::malloc(kBlockHeaderBytes + bytes));
  if (block == nullptr) return Z_NULL;
  std::memcpy(block, &bytes, sizeof bytes);
  return block + kBlockHeaderBytes;
}

void wiping_free(void* /*opaque*/, void* address) noexcept {
  if (address == nullptr) return;
  auto* block = static_cast<std::uint8_t*>(address) - kBlockHeaderBytes;
  std::size_t bytes = 0;
  std::memcpy(&bytes, block, sizeof bytes);
  secret::wipe({static_cast<std::uint8_t*>(address), bytes});
  std::free(block);
}

z_stream wiping_stream() noexcept {
  z_stream stream{};
  stream.zalloc = wiping_alloc;
  stream.zfree = wiping_free;
  stream.opaque = Z_NULL;
  return stream;
}

struct DeflateStream {
  z_stream stream = wiping_stream();
  bool initialised = false;
  DeflateStream() = default;
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  ~DeflateStream() {
    if (initialised) deflateEnd(&stream);
  }
};

struct InflateStream {
  z_stream stream = wiping_stream();
  bool initialised = false;
  InflateStream() = default;
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  ~InflateStream() {
    if (initialised) inflateEnd(&stream);
  }
};

// zlib counts in uInt; inputs and outputs beyond that are handed over in pieces.
constexpr std::size_t kMaxPieceBytes = std::numeric_limits<uInt>::max();

// Hands zlib the next piece of `input` once it has used up the previous one; returns the number of
// input bytes handed over so far.
std::size_t feed_input(z_stream& stream, std::span<const std::uint8_t> input, std::size_t fed) noexcept {
  if (stream.avail_in != 0 || fed == input.size()) return fed;
  const std::size_t piece = std::min(input.size() - fed, kMaxPieceBytes);
  stream.next_in = input.data() + fed;
  stream.avail_in = static_cast<uInt>(piece);
  return fed + piece;
}

std::expected<secret::SecretBytes, Error> deflate_all(std::span<const std::uint8_t> input) {
  DeflateStream deflater;
  if (deflateInit2(&deflater.stream, kFastestLevel, Z_DEFLATED, kGzipWindowBits, kDefaultMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(Error::PrimitiveFailure);
  }
  deflater.initialised = true;
  z_stream& stream = deflater.stream;

  // The bound covers the gzip header and trailer, so the whole member normally fits in one buffer.
  secret::SecretBytes out(deflateBound(&stream, input.size()));
  std::size_t produced = 0;
  std::size_t fed = 0;
  for (;;) {
    fed = feed_input(stream, input, fed);
    if (produced == out.size()) out.resize(out.size() + std::max<std::size_t>(out.size() / 2, 4096));
    const auto room = static_cast<uInt>(std::min(out.size() - produced, kMaxPieceBytes));
    stream.next_out = out.data() + produced;
    stream.avail_out = room;
    const int status = deflate(&stream, fed == input.size() ? Z_FINISH : Z_NO_FLUSH);
    produced += room - stream.avail_out;
    if (status == Z_STREAM_END) break;
    if (status != Z_OK && status != Z_BUF_ERROR) return std::unexpected(Error::PrimitiveFailure);
  }
  out.resize(produced);
  return out;
}

std::expected<Inflated, InflateError> inflate_first_member(std::span<const std::uint8_t> input,
                                                           std::size_t max_output) {
  InflateStream inflater;
  const int init_status = inflateInit2(&inflater.stream, kGzipWindowBits);
  if (init_status != Z_OK) {
    return std::unexpected(init_status == Z_MEM_ERROR ? InflateError::LibraryFailure : InflateError::Malformed);
  }
  inflater.initialised = true;
  z_stream& stream = inflater.stream;

  secret::SecretBytes out(std::min(max_output, kFirstOutputBufferBytes));
  // Once `max_output` bytes are out, one more byte of room tells a member that ends there from a longer one.
  std::array<std::uint8_t, 1> probe{};
  std::size_t produced = 0;
  std::size_t fed = 0;
  for (;;) {
    fed = feed_input(stream, input, fed);
    if (produced == out.size() && out.size() < max_output) {
      const std::size_t growth = std::min(max_output - out.size(), std::max(out.size(), kFirstOutputBufferBytes));
      out.resize(out.size() + growth);
    }
    const bool probing = produced == out.size();
    const auto room = probing ? uInt{1} : static_cast<uInt>(std::min(out.size() - produced, kMaxPieceBytes));
    stream.next_out = probing ? probe.data() : out.data() + produced;
    stream.avail_out = room;
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t written = room - stream.avail_out;
    if (probing && written != 0) {
      secret::wipe(probe);
      return std::unexpected(InflateError::CeilingExceeded);
    }
    produced += written;
    if (status == Z_STREAM_END) break;
    if (status == Z_MEM_ERROR) return std::unexpected(InflateError::LibraryFailure);
    if (status != Z_OK && status != Z_BUF_ERROR) return std::unexpected(InflateError::Malformed);
    // No input left, room left, and still no end of the member: the stream was cut off.
    if (stream.avail_in == 0 && fed == input.size() && stream.avail_out != 0) {
      return std::unexpected(InflateError::Malformed);
    }
  }
  out.resize(produced);
  const std::size_t consumed = fed - stream.avail_in;
  return Inflated{std::move(out), consumed, input.size() - consumed};
}

}  // namespace

std::expected<secret::SecretBytes, Error> compress(std::span<const std::uint8_t> input) {
  try {
    return deflate_all(input);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::PrimitiveFailure);
  }
}

std::expected<Inflated, InflateError> inflate_bounded(std::span<const std::uint8_t> input, std::uint64_t max_output) {
  // The output limit comes from a declared size; an allocation failure is reported, not thrown.
  try {
    return inflate_first_member(
        input, static_cast<std::size_t>(std::min<std::uint64_t>(max_output, std::numeric_limits<std::size_t>::max())));
  } catch (const std::bad_alloc&) {
    return std::unexpected(InflateError::LibraryFailure);
  }
}

}  // namespace qor_zelvar_platform::gzip
