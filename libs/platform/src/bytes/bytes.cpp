/*
 * Reads and writes big-endian integers and raw runs of bytes. Each ByteReader call goes through
 * take, which moves one position forward over the input, so fields must be read in the order they
 * were written. BasicByteWriter does the reverse: its writes append to one buffer, return the
 * writer for chaining, and finish hands the buffer over.
 */
#include "qor_zelvar_platform/bytes.hpp"

#include <utility>

namespace qor_zelvar_platform::bytes {
namespace {

// The two overloads give the writer template one call for both buffer types. `bytes` must not view
// `buffer` itself, because vector::insert does not allow a range from its own elements.
void append(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> bytes) {
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

void append(secret::SecretBytes& buffer, std::span<const std::uint8_t> bytes) {
  buffer.append(bytes);
}

}  // namespace

// Each step shifts the earlier bytes up and adds the next one at the bottom: 01 02 gives 1, then 1
// * 256 + 2 = 258. A width above 8 would push the first bytes out of the result.
std::optional<std::uint64_t> ByteReader::read_big_endian(std::size_t width) noexcept {
  const auto field = take(width);
  if (!field) return std::nullopt;
  std::uint64_t value = 0;
  for (const std::uint8_t byte : *field) value = value << 8U | byte;
  return value;
}

std::optional<std::uint8_t> ByteReader::read_u8() noexcept {
  const auto value = read_big_endian(1);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::optional<std::uint16_t> ByteReader::read_u16() noexcept {
  const auto value = read_big_endian(2);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::uint32_t> ByteReader::read_u32() noexcept {
  const auto value = read_big_endian(4);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> ByteReader::read_u64() noexcept {
  return read_big_endian(8);
}

// A failed take leaves the position alone, so the caller can still try a shorter read. The result
// is a view into the input, not a copy.
std::optional<std::span<const std::uint8_t>> ByteReader::take(std::uint64_t count) noexcept {
  // Compared against what remains, never added to the position, so no count can wrap.
  if (count > remaining()) return std::nullopt;
  const auto taken = input_.subspan(position_, static_cast<std::size_t>(count));
  position_ += taken.size();
  return taken;
}

template <typename Buffer>
BasicByteWriter<Buffer>::BasicByteWriter(std::size_t reserve_bytes) {
  buffer_.reserve(reserve_bytes);
}

// Fills from the last byte backwards: 0x0102 with width 2 puts 02 at index 1, then 01 at index 0.
// The width must not exceed the 8 bytes of `encoded`.
template <typename Buffer>
void BasicByteWriter<Buffer>::write_big_endian(std::uint64_t value, std::size_t width) {
  std::array<std::uint8_t, 8> encoded{};
  for (std::size_t i = 0; i < width; ++i) {
    encoded[width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  append(buffer_, std::span(encoded).first(width));
}

template <typename Buffer>
BasicByteWriter<Buffer>& BasicByteWriter<Buffer>::write_u8(std::uint8_t value) {
  write_big_endian(value, 1);
  return *this;
}

template <typename Buffer>
BasicByteWriter<Buffer>& BasicByteWriter<Buffer>::write_u16(std::uint16_t value) {
  write_big_endian(value, 2);
  return *this;
}

template <typename Buffer>
BasicByteWriter<Buffer>& BasicByteWriter<Buffer>::write_u32(std::uint32_t value) {
  write_big_endian(value, 4);
  return *this;
}

template <typename Buffer>
BasicByteWriter<Buffer>& BasicByteWriter<Buffer>::write_u64(std::uint64_t value) {
  write_big_endian(value, 8);
  return *this;
}

template <typename Buffer>
BasicByteWriter<Buffer>& BasicByteWriter<Buffer>::write_bytes(std::span<const std::uint8_t> bytes) {
  append(buffer_, bytes);
  return *this;
}

template <typename Buffer>
BasicByteWriter<Buffer>& BasicByteWriter<Buffer>::write_text(std::string_view text) {
  append(buffer_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return *this;
}

// Callable only on an rvalue writer; the exchange leaves an empty buffer behind.
template <typename Buffer>
Buffer BasicByteWriter<Buffer>::finish() && {
  return std::exchange(buffer_, Buffer{});
}

// The template bodies live in this source file, so another buffer type needs its own instantiation
// here as well as an append overload.
template class BasicByteWriter<std::vector<std::uint8_t>>;
template class BasicByteWriter<secret::SecretBytes>;

}  // namespace qor_zelvar_platform::bytes
