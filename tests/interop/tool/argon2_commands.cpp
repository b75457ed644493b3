// Argon2id commands: the platform derivation with free parameters, and the two derivations of the
// sealing library that fix them (PIN key, rendezvous key per profile). Texts travel as hex so that blanks
// and any UTF-8 survive the line; a refused input is a value (the error's number), not an error answer,
// so the driver can check where the boundaries lie.
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "protocol.hpp"
#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_platform/argon2.hpp"
#include "qor_zelvar_platform/hex.hpp"

namespace qz_interop {
namespace {

namespace argon2 = qor_zelvar_platform::argon2;
namespace hex = qor_zelvar_platform::hex;
namespace rendezvous = qor_zelvar_crypto::rendezvous;
using qor_zelvar_platform::secret::SecretBytes;

// A field cannot be empty on the line, so "-" stands for an empty password or text.
constexpr std::string_view kNothing = "-";

template <class Unsigned>
[[nodiscard]] std::expected<Unsigned, std::string> decode_decimal(std::string_view text, std::string_view what) {
  Unsigned value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(std::string(what) + " is not a decimal number in range");
  }
  return value;
}

[[nodiscard]] std::expected<SecretBytes, std::string> decode_optional_secret_hex(std::string_view text,
                                                                                 std::string_view what) {
  if (text == kNothing) return SecretBytes();
  return decode_secret_hex(text, what);
}

[[nodiscard]] std::string_view as_text(const SecretBytes& bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.span().data()), bytes.span().size()};
}

[[nodiscard]] std::string rejected(auto error) {
  return "rejected " + std::to_string(static_cast<unsigned>(error));
}

// argon2id <password hex or -> <salt hex> <t> <m_kib> <len> -> <tag hex> | rejected <platform Error number>
[[nodiscard]] Answer derive(Arguments arguments) {
  auto password = decode_optional_secret_hex(arguments[0], "password");
  if (!password) return std::unexpected(password.error());
  std::array<std::uint8_t, argon2::kSaltBytes> salt{};
  if (auto ok = decode_fixed_hex(arguments[1], "salt", salt); !ok) return std::unexpected(ok.error());
  const auto passes = decode_decimal<std::uint32_t>(arguments[2], "t");
  if (!passes) return std::unexpected(passes.error());
  const auto memory_kib = decode_decimal<std::uint32_t>(arguments[3], "m_kib");
  if (!memory_kib) return std::unexpected(memory_kib.error());
  const auto length = decode_decimal<std::size_t>(arguments[4], "len");
  if (!length) return std::unexpected(length.error());

  const auto tag = argon2::derive_argon2id(password->span(), salt, *passes, *memory_kib, *length);
  if (!tag) return rejected(tag.error());
  return hex::encode(tag->span());
}

// pin_key <PIN text hex or -> <salt hex> -> <key hex> | rejected <CryptoError number>
[[nodiscard]] Answer pin_key(Arguments arguments) {
  const auto pin = decode_optional_secret_hex(arguments[0], "pin");
  if (!pin) return std::unexpected(pin.error());
  std::array<std::uint8_t, rendezvous::kPinSaltBytes> salt{};
  if (auto ok = decode_fixed_hex(arguments[1], "salt", salt); !ok) return std::unexpected(ok.error());

  const auto key = rendezvous::derive_pin_key_owasp(as_text(*pin), salt);
  if (!key) return rejected(key.error());
  return hex::encode(key->span());
}

// rendezvous_key <code text hex or -> <salt hex> <profile 0..2> -> <key hex> | rejected <CryptoError number>
[[nodiscard]] Answer rendezvous_key(Arguments arguments) {
  const auto code = decode_optional_secret_hex(arguments[0], "code");
  if (!code) return std::unexpected(code.error());
  std::array<std::uint8_t, rendezvous::kRendezvousSaltBytes> salt{};
  if (auto ok = decode_fixed_hex(arguments[1], "salt", salt); !ok) return std::unexpected(ok.error());
  const auto profile = decode_decimal<std::uint8_t>(arguments[2], "profile");
  if (!profile) return std::unexpected(profile.error());
  if (*profile > static_cast<std::uint8_t>(rendezvous::Argon2Profile::Light)) {
    return std::unexpected("profile must be 0, 1 or 2");
  }

  const auto key =
      rendezvous::derive_rendezvous_key(as_text(*code), salt, static_cast<rendezvous::Argon2Profile>(*profile));
  if (!key) return rejected(key.error());
  return hex::encode(key->span());
}

constexpr std::array kCommands{
    Command{"argon2id", 5, derive},
    Command{"pin_key", 2, pin_key},
    Command{"rendezvous_key", 3, rendezvous_key},
};

}  // namespace

std::span<const Command> argon2_commands() noexcept {
  return kCommands;
}

}  // namespace qz_interop
