// XEdDSA verification and pre-key bundle commands. The bundle travels as its JSON text, so the record
// reader is exercised on the way in; a refused bundle is a value (the CryptoError variant number), not an
// error answer, so the driver can check which check refused it.
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "protocol.hpp"
#include "qor_zelvar_crypto/prekey_verify.hpp"
#include "qor_zelvar_platform/hex.hpp"
#include "qor_zelvar_platform/json.hpp"

namespace qz_interop {
namespace {

namespace hex = qor_zelvar_platform::hex;
namespace prekey_verify = qor_zelvar_crypto::prekey_verify;

// A field cannot be empty on the line, so "-" stands for an empty message or an absent pin.
constexpr std::string_view kNothing = "-";

// xeddsa_verify <identity u> <message or -> <signature> -> true | false
[[nodiscard]] Answer verify(Arguments arguments) {
  std::array<std::uint8_t, prekey_verify::kX25519KeyBytes> identity{};
  std::array<std::uint8_t, prekey_verify::kXeddsaSignatureBytes> signature{};
  if (auto ok = decode_fixed_hex(arguments[0], "identity", identity); !ok) return std::unexpected(ok.error());
  std::vector<std::uint8_t> message;
  if (arguments[1] != kNothing) {
    auto decoded = decode_hex(arguments[1], "message");
    if (!decoded) return std::unexpected(decoded.error());
    message = std::move(*decoded);
  }
  if (auto ok = decode_fixed_hex(arguments[2], "signature", signature); !ok) return std::unexpected(ok.error());
  return std::string(prekey_verify::verify_xeddsa_signature(identity, message, signature) ? "true" : "false");
}

[[nodiscard]] std::expected<std::optional<prekey_verify::PreKeyPin>, std::string> read_pin(std::string_view identity,
                                                                                           std::string_view revision) {
  if (identity == kNothing && revision == kNothing) return std::nullopt;
  prekey_verify::PreKeyPin pin;
  if (auto ok = decode_fixed_hex(identity, "pinned identity", pin.identity_key); !ok) {
    return std::unexpected(ok.error());
  }
  const auto [end, status] = std::from_chars(revision.data(), revision.data() + revision.size(), pin.key_revision);
  if (status != std::errc{} || end != revision.data() + revision.size()) {
    return std::unexpected("pinned revision is not a decimal u64");
  }
  return pin;
}

// prekey_bundle <bundle JSON> <pinned identity or -> <pinned revision or ->
//   -> verified <safety number> <identity> <signed pre-key> <encapsulation key> <revision> <spk id> <pq id>
//    | rejected <CryptoError variant number>
[[nodiscard]] Answer verify_bundle(Arguments arguments) {
  const auto bundle = qor_zelvar_platform::json::read<prekey_verify::QorZelvarPreKeyBundleResponse>(arguments[0]);
  if (!bundle) return std::unexpected("bundle: " + bundle.error().text());
  const auto pin = read_pin(arguments[1], arguments[2]);
  if (!pin) return std::unexpected(pin.error());

  const auto verified = prekey_verify::verify_qor_zelvar_prekey_bundle(*bundle, *pin);
  if (!verified) return "rejected " + std::to_string(static_cast<unsigned>(verified.error()));
  return "verified " + verified->safety_number + ' ' + hex::encode(verified->identity_key) + ' ' +
         hex::encode(verified->hybrid_public_key.x25519_pk) + ' ' + hex::encode(verified->hybrid_public_key.ml_kem_ek) +
         ' ' + std::to_string(verified->key_revision) + ' ' + std::to_string(verified->signed_pre_key_id) + ' ' +
         std::to_string(verified->pq_pre_key_id);
}

constexpr std::array kCommands{
    Command{"xeddsa_verify", 3, verify},
    Command{"prekey_bundle", 3, verify_bundle},
};

}  // namespace

std::span<const Command> xeddsa_commands() noexcept {
  return kCommands;
}

}  // namespace qz_interop
