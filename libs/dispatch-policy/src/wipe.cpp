#include "wipe.hpp"

#include <cstddef>

namespace qor_zelvar_protocol::detail {

void wipe_whole_capacity(std::vector<std::uint8_t>& buffer) noexcept {
  // Growing within the capacity never allocates, so this cannot throw; it turns the spare capacity into
  // elements that may be written.
  buffer.resize(buffer.capacity());
  volatile std::uint8_t* bytes = buffer.data();
  for (std::size_t i = 0; i < buffer.size(); ++i) bytes[i] = 0;
}

}  // namespace qor_zelvar_protocol::detail
