#pragma once
#include <cstdint>
#include <vector>

namespace qor_zelvar_protocol::detail {

// Overwrites the buffer with zeros over its whole capacity, not only its current length, in a way the
// compiler cannot drop as a dead store. The length becomes the capacity; nothing is reallocated.
void wipe_whole_capacity(std::vector<std::uint8_t>& buffer) noexcept;

}  // namespace qor_zelvar_protocol::detail
