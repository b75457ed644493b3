// ML-KEM-1024 commands. Keys, ciphertexts and the decapsulation key reach the library at whatever length
// the request had, so its own length and key checks are what the driver cross-checks.
#include <array>

#include "protocol.hpp"
#include "qor_zelvar_platform/error.hpp"
#include "qor_zelvar_platform/hex.hpp"
#include "qor_zelvar_platform/mlkem.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace qz_interop {
namespace {

namespace hex = qor_zelvar_platform::hex;
namespace mlkem = qor_zelvar_platform::mlkem;
using qor_zelvar_platform::secret::SecretArray;

using Seed = SecretArray<mlkem::kSeedBytes>;

[[nodiscard]] std::string library_error(qor_zelvar_platform::Error error) {
  return std::string(qor_zelvar_platform::error_message(error));
}

// mlkem_keygen <d> <z> -> <ek> <dk>
[[nodiscard]] Answer keygen(Arguments arguments) {
  Seed d;
  Seed z;
  if (auto ok = decode_fixed_hex(arguments[0], "d", d.span()); !ok) return std::unexpected(ok.error());
  if (auto ok = decode_fixed_hex(arguments[1], "z", z.span()); !ok) return std::unexpected(ok.error());
  const mlkem::KeyPair keys = mlkem::keygen_internal(d.span(), z.span());
  return hex::encode(keys.ek) + ' ' + hex::encode(keys.dk.span());
}

// mlkem_encaps <ek> <m> -> <c> <k>
[[nodiscard]] Answer encaps(Arguments arguments) {
  const auto ek = decode_hex(arguments[0], "ek");
  if (!ek) return std::unexpected(ek.error());
  Seed m;
  if (auto ok = decode_fixed_hex(arguments[1], "m", m.span()); !ok) return std::unexpected(ok.error());
  const auto encapsulation = mlkem::encaps_internal(*ek, m.span());
  if (!encapsulation) return std::unexpected(library_error(encapsulation.error()));
  return hex::encode(encapsulation->ciphertext) + ' ' + hex::encode(encapsulation->shared_secret.span());
}

// mlkem_decaps <dk> <c> -> <k>
[[nodiscard]] Answer decaps(Arguments arguments) {
  const auto dk = decode_secret_hex(arguments[0], "dk");
  if (!dk) return std::unexpected(dk.error());
  const auto c = decode_hex(arguments[1], "c");
  if (!c) return std::unexpected(c.error());
  const auto shared_secret = mlkem::decaps(dk->span(), *c);
  if (!shared_secret) return std::unexpected(library_error(shared_secret.error()));
  return hex::encode(shared_secret->span());
}

constexpr std::array kCommands{
    Command{"mlkem_keygen", 2, keygen},
    Command{"mlkem_encaps", 2, encaps},
    Command{"mlkem_decaps", 2, decaps},
};

}  // namespace

std::span<const Command> mlkem_commands() noexcept {
  return kCommands;
}

}  // namespace qz_interop
