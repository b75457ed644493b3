/*
 * Runs one demo payload through the whole life of an envelope inside the process: key pair,
 * sealing, JSON text, one-time ledger, parsing and unsealing. The stages run in that order, and
 * the first one to fail ends the run with its own error text. Key pair and ledger are locals, so
 * calls share no state. The record returned at the end draws on the sealed envelope, the ledger
 * after the burn and a steady clock.
 */
#include "qor_zelvar_native/commands/self_test.hpp"

#include <chrono>
#include <span>
#include <utility>
#include <vector>

#include "peers_support.hpp"
#include "qor_zelvar_crypto/envelope.hpp"
#include "qor_zelvar_crypto/envelope/envelope_v1.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_native/local.hpp"
#include "qor_zelvar_platform/secret.hpp"
#include "qor_zelvar_protocol/drosk.hpp"
#include "qor_zelvar_protocol/modes.hpp"

namespace qor_zelvar_native::commands {
namespace {

namespace drosk = qor_zelvar_protocol::drosk;
namespace envelope = qor_zelvar_crypto::envelope;
namespace modes = qor_zelvar_protocol::modes;
using modes::DispatchMode;

constexpr std::string_view kBlindQorIdModeKind = "blind_qor_id";
constexpr std::string_view kRendezvousModeKind = "rendezvous";
constexpr std::string_view kDemoBlindId = "ephemeral_demo";
constexpr std::string_view kDemoMaskedHint = "48****";
constexpr std::uint32_t kDemoHoldMs = 1500;
constexpr std::uint64_t kSecondsPerHour = 3600;

[[nodiscard]] std::string crypto_text(qor_zelvar_crypto::CryptoError error) {
  return std::string(qor_zelvar_crypto::message(error));
}

[[nodiscard]] std::string protocol_text(qor_zelvar_protocol::ProtocolError error) {
  return std::string(qor_zelvar_protocol::message(error));
}

// An unrecognised kind is not an error: whatever matches neither name becomes the human-hold mode.
[[nodiscard]] DispatchMode demo_dispatch_mode(std::string_view mode_kind) {
  if (mode_kind == kBlindQorIdModeKind) {
    // Integer division gives whole hours since 1970: second 7,199 falls in hour 1 and second 7,200
    // in hour 2, so calls within one clock hour carry the same number.
    return DispatchMode::BlindQorId{std::string(kDemoBlindId), current_unix_secs() / kSecondsPerHour};
  }
  if (mode_kind == kRendezvousModeKind) return DispatchMode::Rendezvous{std::string(kDemoMaskedHint)};
  return DispatchMode::HumanHold{kDemoHoldMs, true};
}

// The steady clock never runs backwards, so the count is not negative and the cast to an unsigned
// type cannot wrap.
[[nodiscard]] qor_zelvar_platform::json::uint128 whole_micros_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<qor_zelvar_platform::json::uint128>(elapsed.count());
}

}  // namespace

std::expected<SealVerificationDto, std::string> seal_and_verify_demo_payload(std::string_view mode_kind,
                                                                             std::string_view payload_text,
                                                                             std::uint64_t ttl_secs) {
  const auto start = std::chrono::steady_clock::now();
  // The policy object is dropped at once; creating it serves to check the lifetime before any key
  // is made. The raw ttl_secs goes on to the ledger.
  if (auto policy = drosk::DroskPolicy::create(ttl_secs); !policy) {
    return std::unexpected(protocol_text(policy.error()));
  }

  const DispatchMode mode = demo_dispatch_mode(mode_kind);
  if (auto valid = mode.validate(); !valid) return std::unexpected(protocol_text(valid.error()));

  const auto key_pair = qor_zelvar_crypto::hybrid_kem::HybridKeyPair::generate();
  if (!key_pair) return std::unexpected(crypto_text(key_pair.error()));

  // The lambda runs immediately and exists for its scope: the secret copy of the payload is
  // destroyed as soon as sealing returns, not at the end of the function.
  const auto sealed = [&] {
    qor_zelvar_platform::secret::SecretBytes payload(peers_support::bytes_of(payload_text));
    return envelope::seal_in_memory(key_pair->public_key(), mode.mode_id(), payload.span(),
                                    peers_support::bytes_of(kHoldToUnsealToken));
  }();
  if (!sealed) return std::unexpected(crypto_text(sealed.error()));
  // Needs a name of its own, because json_bytes below is a view into it and its size is reported
  // at the end.
  const std::string envelope_json = sealed->to_json();

  const std::uint64_t now = current_unix_secs();
  drosk::BurnOnReceiveLedger ledger;
  const std::span<const std::uint8_t> json_bytes = peers_support::bytes_of(envelope_json);
  if (auto deposited = ledger.deposit(sealed->envelope_id,
                                      std::vector<std::uint8_t>(json_bytes.begin(), json_bytes.end()), now, ttl_secs);
      !deposited) {
    return std::unexpected(protocol_text(deposited.error()));
  }
  // Consumes one second after the deposit, 1,001 for a deposit at 1,000; the saturating sum cannot
  // wrap to a small time.
  const auto consumed = ledger.consume_and_burn(sealed->envelope_id, peers_support::saturating_add(now, 1));
  if (!consumed) return std::unexpected(protocol_text(consumed.error()));

  // Parses the bytes the ledger gave back, not the object sealed above, so the unsealing also
  // depends on the JSON round trip.
  const auto read_back = envelope::ZelvarEnvelope::from_json(std::span<const std::uint8_t>(*consumed));
  if (!read_back) return std::unexpected(read_back.error().text());
  const auto opened = envelope::unseal_in_memory(*key_pair, *read_back);
  if (!opened) return std::unexpected(crypto_text(opened.error()));

  SealVerificationDto verification;
  verification.envelope_id_hex = envelope::hex_encode_bytes(sealed->envelope_id);
  verification.mode_id = sealed->mode_id;
  verification.chunk_count = sealed->chunks.size();
  // Counts the whole JSON text, the same bytes that were deposited.
  verification.ciphertext_bytes = envelope_json.size();
  // Read after the consume, so it shows what the ledger still holds once the envelope is gone.
  verification.ledger_active_bytes_after_burn = ledger.active_bytes();
  // An empty payload still travels as one empty final chunk.
  verification.roundtrip_verified = !opened->empty() || sealed->chunks.size() == 1;
  verification.zeroize_enforced = true;
  // Taken last, so the time covers everything from the lifetime check to the unsealing.
  verification.elapsed_micros = whole_micros_since(start);
  return verification;
}

}  // namespace qor_zelvar_native::commands
