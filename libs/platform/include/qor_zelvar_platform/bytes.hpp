#pragma once
// The one bounds-checked cursor that every binary reader uses, and the builder that every binary writer
// appends through. Integers are unsigned and big-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qor_zelvar_platform/secret.hpp"

namespace qor_zelvar_platform::bytes {

// Reads through a borrowed byte string. A read that does not fit in what remains returns nullopt and
// leaves the cursor where it was; the cursor never passes the end and its arithmetic never wraps.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> input) noexcept : input_(input) {}

  [[nodiscard]] std::optional<std::uint8_t> read_u8() noexcept;
  [[nodiscard]] std::optional<std::uint16_t> read_u16() noexcept;
  [[nodiscard]] std::optional<std::uint32_t> read_u32() noexcept;
  [[nodiscard]] std::optional<std::uint64_t> read_u64() noexcept;

  // The next `count` bytes, as a view into the input. Takes a 64-bit count so that a length field read
  // with read_u64 is never narrowed before it is checked.
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> take(std::uint64_t count) noexcept;

  template <std::size_t N>
  [[nodiscard]] std::optional<std::array<std::uint8_t, N>> take_array() noexcept {
    const auto taken = take(N);
    if (!taken) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = (*taken)[i];
    return out;
  }

  [[nodiscard]] std::size_t position() const noexcept { return position_; }
  [[nodiscard]] std::size_t remaining() const noexcept { return input_.size() - position_; }
  [[nodiscard]] bool at_end() const noexcept { return position_ == input_.size(); }

 private:
  [[nodiscard]] std::optional<std::uint64_t> read_big_endian(std::size_t width) noexcept;

  std::span<const std::uint8_t> input_;
  std::size_t position_ = 0;
};

// Appends to an owned, growing buffer; ByteWriter for public bytes, SecretByteWriter for frames that
// hold secrets (its buffer wipes itself, also when it grows). Writing cannot fail except by running out
// of memory; field limits (a u16 length, a u32 count) are the format code's to check first.
template <typename Buffer>
class BasicByteWriter {
 public:
  BasicByteWriter() = default;
  explicit BasicByteWriter(std::size_t reserve_bytes);

  BasicByteWriter& write_u8(std::uint8_t value);
  BasicByteWriter& write_u16(std::uint16_t value);
  BasicByteWriter& write_u32(std::uint32_t value);
  BasicByteWriter& write_u64(std::uint64_t value);
  BasicByteWriter& write_bytes(std::span<const std::uint8_t> bytes);
  // The text's bytes as they are, without a terminator (magic strings, UTF-8 names).
  BasicByteWriter& write_text(std::string_view text);

  [[nodiscard]] std::size_t size() const noexcept { return buffer_.size(); }
  [[nodiscard]] std::span<const std::uint8_t> written() const noexcept { return {buffer_.data(), buffer_.size()}; }
  // Hands the buffer over; the writer is empty afterwards.
  [[nodiscard]] Buffer finish() &&;

 private:
  void write_big_endian(std::uint64_t value, std::size_t width);

  Buffer buffer_;
};

using ByteWriter = BasicByteWriter<std::vector<std::uint8_t>>;
using SecretByteWriter = BasicByteWriter<secret::SecretBytes>;

extern template class BasicByteWriter<std::vector<std::uint8_t>>;
extern template class BasicByteWriter<secret::SecretBytes>;

}  // namespace qor_zelvar_platform::bytes
