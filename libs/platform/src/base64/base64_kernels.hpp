#pragma once
// The codec's interchangeable kernels: a scalar one that every machine runs and vector ones that are
// chosen at run time by the processor's features. All give the same text, the same bytes and the same
// errors; the tests hold every kernel the machine has against the scalar one.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor_zelvar_platform/base64.hpp"

namespace qor_zelvar_platform::base64::detail {

enum class Kernel : std::uint8_t { Scalar, Ssse3, Avx2 };

// The kernels this processor can run, the scalar one first.
[[nodiscard]] std::vector<Kernel> available_kernels();

// The fastest of them: the one encode, decode and decode_secret use.
[[nodiscard]] Kernel fastest_kernel() noexcept;

// encode and decode with a given kernel, which must be one of available_kernels().
[[nodiscard]] std::string encode_with(Kernel kernel, std::span<const std::uint8_t> bytes, Variant variant);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode_with(Kernel kernel, std::string_view text,
                                                                                Variant variant);

}  // namespace qor_zelvar_platform::base64::detail
