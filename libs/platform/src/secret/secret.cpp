#include "qor_zelvar_platform/secret.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace qor_zelvar_platform::secret {

void wipe(std::span<std::uint8_t> bytes) noexcept {
  // explicit_bzero is memset that the compiler may not drop; it runs at memset's speed on buffers of many MB.
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

bool ct_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool ct_is_zero(std::span<const std::uint8_t> bytes) noexcept {
  unsigned accumulated = 0;
  for (const std::uint8_t byte : bytes) accumulated |= byte;
  // 0 -> 1, 1..255 -> 0, without a data-dependent branch.
  return (((accumulated - 1U) >> 8U) & 1U) != 0;
}

SecretBytes::SecretBytes(std::size_t size)
    : buffer_(std::make_unique<std::uint8_t[]>(size)), size_(size), capacity_(size) {}

SecretBytes::SecretBytes(std::span<const std::uint8_t> from)
    : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(from.size())), size_(from.size()), capacity_(from.size()) {
  if (!from.empty()) std::memcpy(buffer_.get(), from.data(), from.size());
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : buffer_(std::move(other.buffer_)), size_(other.size_), capacity_(other.capacity_) {
  other.size_ = 0;
  other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe_all();
    buffer_ = std::move(other.buffer_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe_all(); }

void SecretBytes::wipe_all() noexcept {
  if (buffer_) wipe({buffer_.get(), capacity_});
}

void SecretBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Bytes past the size are written before they are read (append copies, resize zero-fills).
  auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (size_ != 0) std::memcpy(larger.get(), buffer_.get(), size_);
  wipe_all();
  buffer_ = std::move(larger);
  capacity_ = capacity;
}

void SecretBytes::append(std::span<const std::uint8_t> more) {
  if (more.empty()) return;
  if (size_ + more.size() > capacity_) reserve(std::max(size_ + more.size(), capacity_ * 2));
  std::memcpy(buffer_.get() + size_, more.data(), more.size());
  size_ += more.size();
}

void SecretBytes::resize(std::size_t size) {
  if (size > capacity_) reserve(std::max(size, capacity_ * 2));
  if (size < size_) {
    wipe({buffer_.get() + size, size_ - size});
  } else if (size > size_) {
    std::memset(buffer_.get() + size_, 0, size - size_);
  }
  size_ = size;
}

void SecretBytes::clear() noexcept {
  wipe_all();
  size_ = 0;
}

std::vector<std::uint8_t> SecretBytes::copy_to_vector() const {
  return {buffer_.get(), buffer_.get() + size_};
}

}  // namespace qor_zelvar_platform::secret
