#pragma once
// The line protocol of qz_interop_tool: one request per line, "<command> <argument> ...", separated by
// single spaces, binary values as hex; one answer line back, "<value> ..." or "error <text>".
// Each area of the library contributes a table of commands; the tool only dispatches.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor_zelvar_platform/secret.hpp"

namespace qz_interop {

using Arguments = std::span<const std::string_view>;
// The answer without its trailing newline, or the text that follows "error ".
using Answer = std::expected<std::string, std::string>;

struct Command {
  std::string_view name;
  std::size_t argument_count;
  Answer (*run)(Arguments arguments);
};

// Far above the longest request any command takes (an ML-KEM decapsulation key and ciphertext in hex).
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

enum class LineRead : std::uint8_t { Line, TooLong, EndOfInput };

// Reads up to the next '\n' into `line` (without it), never holding more than kMaxLineBytes; the rest of an
// overlong line is skipped so the next request starts cleanly.
[[nodiscard]] LineRead read_request_line(std::istream& input, std::string& line);

// The complete answer line (without '\n') to one request line.
[[nodiscard]] std::string answer_request(std::string_view line, std::span<const Command> commands);

// Argument decoders: each fails with a fixed text naming the argument, never echoing the input.
[[nodiscard]] std::expected<void, std::string> decode_fixed_hex(std::string_view text, std::string_view what,
                                                                std::span<std::uint8_t> out);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text,
                                                                               std::string_view what);
[[nodiscard]] std::expected<qor_zelvar_platform::secret::SecretBytes, std::string> decode_secret_hex(
    std::string_view text, std::string_view what);

// The command tables of each area, gathered in main.
[[nodiscard]] std::span<const Command> mlkem_commands() noexcept;
[[nodiscard]] std::span<const Command> xeddsa_commands() noexcept;
[[nodiscard]] std::span<const Command> argon2_commands() noexcept;

}  // namespace qz_interop
