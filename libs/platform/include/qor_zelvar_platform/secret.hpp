#pragma once
// Containers for secret bytes that wipe themselves, and the one constant-time comparison.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qor_zelvar_platform::secret {

// Overwrites the bytes with zeros in a way the compiler cannot elide.
void wipe(std::span<std::uint8_t> bytes) noexcept;

// Equal lengths and equal contents; the time taken depends only on the lengths.
[[nodiscard]] bool ct_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

// True when every byte is zero; examines all bytes and branches once on the combined result.
[[nodiscard]] bool ct_is_zero(std::span<const std::uint8_t> bytes) noexcept;

// A fixed-size secret, wiped on destruction and before being overwritten by a move.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() noexcept : bytes_{} {}
  explicit SecretArray(std::span<const std::uint8_t, N> from) noexcept {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = from[i];
  }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      wipe(other.bytes_);
    }
    return *this;
  }
  ~SecretArray() { wipe(bytes_); }

  [[nodiscard]] static constexpr std::size_t size() noexcept { return N; }
  [[nodiscard]] std::uint8_t* data() noexcept { return bytes_.data(); }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes_.data(); }
  [[nodiscard]] std::span<std::uint8_t, N> span() noexcept { return bytes_; }
  [[nodiscard]] std::span<const std::uint8_t, N> span() const noexcept { return bytes_; }
  [[nodiscard]] std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  [[nodiscard]] const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes_[i]; }

 private:
  std::array<std::uint8_t, N> bytes_;
};

// A secret of run-time length on the heap, wiped on destruction, on clear() and before reallocation.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  explicit SecretBytes(std::span<const std::uint8_t> from);
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::uint8_t* data() noexcept { return buffer_.get(); }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return buffer_.get(); }
  [[nodiscard]] std::span<std::uint8_t> span() noexcept { return {buffer_.get(), size_}; }
  [[nodiscard]] std::span<const std::uint8_t> span() const noexcept { return {buffer_.get(), size_}; }
  [[nodiscard]] std::uint8_t& operator[](std::size_t i) noexcept { return buffer_[i]; }
  [[nodiscard]] const std::uint8_t& operator[](std::size_t i) const noexcept { return buffer_[i]; }

  // Appends, moving the contents to a larger buffer (and wiping the old one) when capacity runs out.
  void append(std::span<const std::uint8_t> more);
  // Grows with zero bytes or shrinks, wiping what is cut off.
  void resize(std::size_t size);
  void reserve(std::size_t capacity);
  void clear() noexcept;
  // Copies the contents out into an ordinary vector, for data that stops being secret (a ciphertext).
  [[nodiscard]] std::vector<std::uint8_t> copy_to_vector() const;

 private:
  void wipe_all() noexcept;

  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace qor_zelvar_platform::secret
