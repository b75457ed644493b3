/*
 * Pairs two peers through a shared code and encrypts a payload from one to the other. One call
 * creates the code and derives the room id from it; the joining side derives the id again,
 * generates a key pair and authenticates its public keys with a MAC keyed to the code. The sealing
 * side checks that MAC before it encrypts to those keys. No state is kept between the calls, so
 * the caller has to carry the code, room id, keys and MAC from step to step.
 */
#include "qor_zelvar_native/commands/rendezvous.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "peers_support.hpp"
#include "qor_zelvar_crypto/envelope/framed_v1.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_native/local.hpp"
#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/text.hpp"
#include "qor_zelvar_protocol/drosk.hpp"
#include "qor_zelvar_protocol/modes.hpp"
#include "qor_zelvar_protocol/transport.hpp"

namespace qor_zelvar_native::commands {
namespace {

namespace base64 = qor_zelvar_platform::base64;
namespace envelope = qor_zelvar_crypto::envelope;
namespace hybrid_kem = qor_zelvar_crypto::hybrid_kem;
namespace rv = qor_zelvar_crypto::rendezvous;
namespace text = qor_zelvar_platform::text;
using peers_support::WipeOnExit;

constexpr std::string_view kMaskedDigits = "-******";
constexpr std::string_view kUnknownSlot = "SLOT";
constexpr std::string_view kDirectChannel = "webrtc_p2p_direct";
constexpr std::string_view kRelayChannel = "r2_presigned_relay";
// The transport choice only needs a nominal size: a rendezvous payload is chosen after the session.
constexpr std::uint64_t kNominalPayloadBytes = 1024;
constexpr std::uint8_t kRendezvousModeId = 1;

[[nodiscard]] std::string crypto_text(qor_zelvar_crypto::CryptoError error) {
  return std::string(qor_zelvar_crypto::message(error));
}

[[nodiscard]] std::string protocol_text(qor_zelvar_protocol::ProtocolError error) {
  return std::string(qor_zelvar_protocol::message(error));
}

[[nodiscard]] bool is_utf8_continuation(char byte) noexcept {
  // Continuation bytes have the bits 10 on top, 0x80 to 0xBF. In the sequence E3 81 82, the byte
  // 81 masks to 80 and matches, while the lead byte E3 masks to C0 and does not.
  return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// Keys and MACs of a rendezvous travel as unpadded base64url; padding is refused.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_url_safe(std::string_view encoded) {
  auto decoded = base64::decode(text::trim_unicode_whitespace(encoded), base64::Variant::UrlSafeNoPad);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

[[nodiscard]] std::string encode_url_safe(std::span<const std::uint8_t> bytes) {
  return base64::encode(bytes, base64::Variant::UrlSafeNoPad);
}

}  // namespace

// Keeps the slot and replaces everything after it with a fixed mask, so the hint shows neither the
// digits nor how many there were. With a four-character slot, "ABCD-123456" gives "ABCD-******"
// and the too short "AB" gives "SLOT-******".
std::string mask_rendezvous_code(std::string_view code) {
  // The cut must not split a UTF-8 character, so the byte after the slot may not be a
  // continuation. A code of exactly the slot's length has no such byte, hence the equality test
  // before the index.
  const bool cuttable =
      code.size() >= rv::kRendezvousSlotChars &&
      (code.size() == rv::kRendezvousSlotChars || !is_utf8_continuation(code[rv::kRendezvousSlotChars]));
  std::string hint(cuttable ? code.substr(0, rv::kRendezvousSlotChars) : kUnknownSlot);
  hint += kMaskedDigits;
  return hint;
}

std::expected<RendezvousSessionDto, std::string> generate_rendezvous_session(std::uint64_t ttl_secs, bool peer_online) {
  namespace protocol = qor_zelvar_protocol;
  // The policy serves only as a range check, done before a code is generated; the planner below
  // receives the plain ttl_secs.
  if (auto policy = protocol::drosk::DroskPolicy::create(ttl_secs); !policy) {
    return std::unexpected(protocol_text(policy.error()));
  }

  auto code = rv::generate_slotted_rendezvous_code();
  if (!code) return std::unexpected(crypto_text(code.error()));
  const WipeOnExit wipe_code(*code);

  auto room_id = rv::compute_rendezvous_room_id(*code);
  if (!room_id) return std::unexpected(crypto_text(room_id.error()));

  std::string masked_hint = mask_rendezvous_code(*code);
  // The mode gets a copy of the masked hint, so the planner does not see the code itself. The
  // original is still needed, as it moves into the session later.
  const protocol::modes::DispatchMode mode = protocol::modes::DispatchMode::Rendezvous{masked_hint};
  const auto plan = protocol::transport::TransportPlanner::select(mode, kNominalPayloadBytes, peer_online, ttl_secs);
  if (!plan) return std::unexpected(protocol_text(plan.error()));

  RendezvousSessionDto session;
  // Copied and not moved, so that the guard above wipes the local code while the session keeps its
  // own.
  session.code = *code;
  session.room_id = std::move(*room_id);
  session.masked_hint = std::move(masked_hint);
  session.transport_channel = plan->use_relay ? kRelayChannel : kDirectChannel;
  session.estimated_egress_yen = plan->estimated_egress_yen;
  return session;
}

// The joining side's step. The private key leaves only as dk_fragment, which the caller must keep
// to open what the peer seals. The room id, public keys and MAC are what rendezvous_seal_for_peer
// expects.
std::expected<RendezvousJoinBundleDto, std::string> rendezvous_init_keypair(std::string_view code) {
  // The library trims the code and upper-cases its slot itself.
  auto room_id = rv::compute_rendezvous_room_id(code);
  // Whatever the library's reason, the caller is told that the code is invalid.
  if (!room_id) return std::unexpected(crypto_text(qor_zelvar_crypto::CryptoError::InvalidRendezvousCode));

  auto key_pair = hybrid_kem::HybridKeyPair::generate();
  if (!key_pair) return std::unexpected(crypto_text(key_pair.error()));
  const hybrid_kem::HybridPublicKey& public_key = key_pair->public_key();

  // Computed over the raw key bytes together with the code and room id. The sealing side decodes
  // the keys before verifying, so the encoding is not part of what is authenticated.
  const auto mac = rv::compute_rendezvous_pk_mac(code, *room_id, public_key.ml_kem_ek, public_key.x25519_pk);
  if (!mac) return std::unexpected(crypto_text(mac.error()));

  std::string fragment = key_pair->to_fragment_dk();
  const WipeOnExit wipe_fragment(fragment);

  RendezvousJoinBundleDto bundle;
  bundle.room_id = std::move(*room_id);
  bundle.dk_fragment = fragment;
  bundle.ml_kem_ek_b64 = encode_url_safe(public_key.ml_kem_ek);
  bundle.x25519_pk_b64 = encode_url_safe(public_key.x25519_pk);
  bundle.auth_mac_b64 = encode_url_safe(*mac);
  return bundle;
}

std::expected<std::string, std::string> rendezvous_seal_for_peer(const RendezvousSealRequest& req) {
  // Every encoding is checked before any length, and the MAC before the payload is looked at.
  auto ml_kem_ek = decode_url_safe(req.ml_kem_ek_b64);
  if (!ml_kem_ek) return std::unexpected(std::string("invalid mlKemEk"));
  const auto x25519_pk = decode_url_safe(req.x25519_pk_b64);
  if (!x25519_pk) return std::unexpected(std::string("invalid x25519Pk"));
  const auto auth_mac = decode_url_safe(req.auth_mac_b64);
  if (!auth_mac) return std::unexpected(std::string("invalid authMac"));

  // Both length checks must stay ahead of the fixed-size views below: building such a span from a
  // different number of bytes is undefined behaviour.
  if (x25519_pk->size() != hybrid_kem::kX25519Bytes) return std::unexpected(std::string("invalid x25519 length"));
  if (auth_mac->size() != rv::kRendezvousPkMacBytes) return std::unexpected(std::string("invalid mac length"));
  const std::span<const std::uint8_t, hybrid_kem::kX25519Bytes> x25519_view(x25519_pk->data(),
                                                                            hybrid_kem::kX25519Bytes);
  const std::span<const std::uint8_t, rv::kRendezvousPkMacBytes> mac_view(auth_mac->data(), rv::kRendezvousPkMacBytes);

  const auto mac_matches = rv::verify_rendezvous_pk_mac(req.code, req.room_id, *ml_kem_ek, x25519_view, mac_view);
  if (!mac_matches) return std::unexpected(crypto_text(mac_matches.error()));
  // The result has two layers: an error means that the check could not be carried out, false that
  // the MAC does not match. Dropping this second test would encrypt the payload to unauthenticated
  // keys.
  if (!*mac_matches) return std::unexpected(std::string("PAKE authMac verification failed"));

  const auto payload =
      base64::decode_secret(text::trim_unicode_whitespace(req.payload_bytes_b64), base64::Variant::Standard);
  if (!payload) return std::unexpected(std::string("invalid base64 payload"));

  envelope::PayloadMetadata metadata;
  metadata.mime_type = req.mime_type;
  metadata.file_name = req.file_name;
  metadata.sent_at_unix = current_unix_secs();

  // The key's length is the seal's to check, so a short key fails with the encapsulation message.
  hybrid_kem::HybridPublicKey recipient;
  // The key may be moved only now, because the MAC check above still had to read it.
  recipient.ml_kem_ek = std::move(*ml_kem_ek);
  std::ranges::copy(x25519_view, recipient.x25519_pk.begin());

  const auto sealed =
      envelope::seal_framed_in_memory_with_options(recipient, kRendezvousModeId, metadata, payload->span(),
                                                   std::nullopt, std::nullopt, req.compress_offline.value_or(true));
  if (!sealed) return std::unexpected(crypto_text(sealed.error()));
  return sealed->to_json();
}

}  // namespace qor_zelvar_native::commands
