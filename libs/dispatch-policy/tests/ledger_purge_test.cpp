// Looks at the bytes of an expired payload at the moment the ledger releases them. Replacing the global
// allocation functions is the only way to see released memory, so this check is a program of its own.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "qor_zelvar_protocol/drosk.hpp"

namespace {

// The one allocation under watch and a copy of its bytes as they were when it was released. Global because
// the deallocation functions can reach nothing else.
struct ReleaseWatch {
  const void* allocation = nullptr;
  std::size_t length = 0;
  bool released = false;
  std::array<unsigned char, 256> bytes_at_release{};
};
ReleaseWatch g_watch;

void record_if_watched(void* pointer) noexcept {
  if (pointer == nullptr || pointer != g_watch.allocation) return;
  std::memcpy(g_watch.bytes_at_release.data(), pointer, g_watch.length);
  g_watch.released = true;
  g_watch.allocation = nullptr;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* pointer = std::malloc(size == 0 ? 1 : size)) return pointer;
  throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept {
  record_if_watched(pointer);
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  record_if_watched(pointer);
  std::free(pointer);
}

namespace qor_zelvar_protocol::drosk {
namespace {

constexpr EnvelopeId kId = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                            0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

// Ten bytes of length in a buffer of at least 64, all of it non-zero, so a wipe of the length alone shows.
std::vector<std::uint8_t> payload_with_spare_capacity() {
  std::vector<std::uint8_t> payload(64, 0xAB);
  payload.resize(10);
  return payload;
}

void watch(const std::vector<std::uint8_t>& payload) {
  ASSERT_LE(payload.capacity(), g_watch.bytes_at_release.size());
  g_watch = ReleaseWatch{payload.data(), payload.capacity(), false, {}};
}

TEST(BurnOnReceivePurge, ZeroesTheWholeCapacityOfAnExpiredPayloadBeforeReleasingIt) {
  std::vector<std::uint8_t> payload = payload_with_spare_capacity();
  const std::size_t capacity = payload.capacity();
  watch(payload);

  BurnOnReceiveLedger ledger;
  ASSERT_TRUE(ledger.deposit(kId, std::move(payload), 1000, 60).has_value());
  ASSERT_FALSE(g_watch.released);

  const auto consumed = ledger.consume_and_burn(kId, 1060);
  ASSERT_FALSE(consumed.has_value());
  EXPECT_EQ(consumed.error(), ProtocolError::EnvelopeExpiredAndPurged);
  ASSERT_TRUE(g_watch.released);
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(g_watch.bytes_at_release[i], 0U) << "byte " << i;
}

TEST(BurnOnReceivePurge, HandsAPayloadWithinItsLifeOverInTheSameBuffer) {
  std::vector<std::uint8_t> payload = payload_with_spare_capacity();
  const std::uint8_t* allocation = payload.data();
  watch(payload);

  BurnOnReceiveLedger ledger;
  ASSERT_TRUE(ledger.deposit(kId, std::move(payload), 1000, 60).has_value());
  auto consumed = ledger.consume_and_burn(kId, 1059);
  ASSERT_TRUE(consumed.has_value());
  EXPECT_FALSE(g_watch.released);
  EXPECT_EQ(consumed->data(), allocation);
  EXPECT_EQ(*consumed, std::vector<std::uint8_t>(10, 0xAB));
  g_watch = ReleaseWatch{};
}

}  // namespace
}  // namespace qor_zelvar_protocol::drosk
