#pragma once
// Fresh memory arrives in 4 KiB pages at one fault each, and for buffers of many MiB (the base64 texts
// of large payloads and the JSON lines that carry them) the faults cost more than the work on the bytes:
// about 1 ms per MiB on a virtual machine, against 0.25 ms with 2 MiB pages. Large buffers therefore ask
// for transparent huge pages before they are first written.
#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qor_zelvar_platform::memory {

// A hint for the whole 2 MiB pages inside [data, data + size) when that spans 8 MiB or more; its failure,
// or a system without the feature, changes nothing.
inline void prefer_huge_pages(void* data, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  if (data == nullptr || size < 4 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  static_cast<void>(madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
#else
  static_cast<void>(data);
  static_cast<void>(size);
#endif
}

}  // namespace qor_zelvar_platform::memory
