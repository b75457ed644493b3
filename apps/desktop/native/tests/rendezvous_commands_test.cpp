/*
 * Plays both sides of a rendezvous through the commands: a session hands out a code, the joiner
 * turns that code into public keys with a MAC, and the sender seals a payload to those keys. The
 * tests then open the envelope with the joiner's secret fragment, which never goes into the seal
 * request. Room ids are checked against a digest computed here with OpenSSL. Failure tests begin
 * with a valid request and spoil one or two fields, so the message shows which check fired first.
 * Small helpers build sessions, joins and requests, and must run in that order because each needs
 * the result of the one before.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peers_test_support.hpp"
#include "qor_zelvar_crypto/envelope/framed_v1.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_crypto/rendezvous.hpp"
#include "qor_zelvar_native/commands/rendezvous.hpp"
#include "qor_zelvar_native/local.hpp"
#include "qor_zelvar_platform/random_testing.hpp"

namespace {

namespace commands = qor_zelvar_native::commands;
namespace envelope = qor_zelvar_crypto::envelope;
namespace hybrid_kem = qor_zelvar_crypto::hybrid_kem;
using peers_test::Bytes;
using qor_zelvar_native::RendezvousJoinBundleDto;
using qor_zelvar_native::RendezvousSealRequest;
using qor_zelvar_native::RendezvousSessionDto;

// Both bounds are inclusive, as the expiry tests below show with 60 and 604800 accepted and 59 and
// 604801 refused.
constexpr std::string_view kTtlMessage = "drosk ttl outside permitted bounds [60s, 604800s]";

// Expected room id: the lower-case hex SHA-256 of the label followed directly by the slot. The
// digits of the code play no part, so two codes with the same slot share a room and only the MAC
// tells them apart.
std::string slot_room_id(std::string_view slot) {
  const std::string label = "Qor-Zelvar-v2-RvSlot:";
  // The two byte vectors are temporaries that the spans merely view; they live until the end of
  // this full expression, so the hash has to be finished within it.
  return peers_test::hex_of(peers_test::openssl_sha256({peers_test::bytes_of(label), peers_test::bytes_of(slot)}));
}

// Uses a non-fatal expectation, since the fatal ASSERT macros need a function returning void. On
// failure the test is marked failed and carries on with an empty session.
RendezvousSessionDto new_session() {
  auto session = commands::generate_rendezvous_session(300, false);
  EXPECT_TRUE(session.has_value()) << session.error();
  return session.value_or(RendezvousSessionDto{});
}

// The joiner's half for tests that are about something else. Like new_session it records a failure
// and returns an empty bundle rather than stopping the caller.
RendezvousJoinBundleDto join(std::string_view code) {
  auto bundle = commands::rendezvous_init_keypair(code);
  EXPECT_TRUE(bundle.has_value()) << bundle.error();
  return bundle.value_or(RendezvousJoinBundleDto{});
}

// A request that seals as it stands, provided `code` has the same slot and digits as the one
// joined with. Compression is left unset, and the joiner's `dk_fragment` is deliberately not among
// the copied fields.
RendezvousSealRequest seal_request(std::string_view code, const RendezvousJoinBundleDto& joined,
                                   std::string_view payload) {
  RendezvousSealRequest req;
  req.code = std::string(code);
  req.room_id = joined.room_id;
  req.ml_kem_ek_b64 = joined.ml_kem_ek_b64;
  req.x25519_pk_b64 = joined.x25519_pk_b64;
  req.auth_mac_b64 = joined.auth_mac_b64;
  // The payload travels in standard padded base64, while the three joiner texts are unpadded
  // URL-safe base64. Mixing the two up is an error, which the failure cases check.
  req.payload_bytes_b64 = peers_test::standard_b64(peers_test::bytes_of(payload));
  req.mime_type = "text/plain";
  req.file_name = "note.txt";
  return req;
}

// Returns a marker instead of calling error() on a success, so a request that was wrongly accepted
// shows up as "(sealed)" in the comparison.
std::string seal_error(const RendezvousSealRequest& req) {
  const auto sealed = commands::rendezvous_seal_for_peer(req);
  EXPECT_FALSE(sealed.has_value());
  return sealed ? std::string("(sealed)") : sealed.error();
}

// ---- generate_rendezvous_session ----------------------------------------------------------------------

class RendezvousSession : public testing::TestWithParam<bool> {};

TEST_P(RendezvousSession, GivesASlottedCodeItsSlotRoomAMaskedHintAndTheChannelOfThePeersPresence) {
  const bool peer_online = GetParam();
  const auto session = commands::generate_rendezvous_session(300, peer_online);
  ASSERT_TRUE(session.has_value()) << session.error();

  // Four slot characters, a dash and six digits make 11. The check is fatal because the indexing
  // and cutting below rely on that length.
  ASSERT_EQ(session->code.size(), 11U);
  const std::string slot = session->code.substr(0, 4);
  EXPECT_TRUE(peers_test::is_form(slot, 4, "23456789ABCDEFGHJKLMNPQRSTUVWXYZ")) << session->code;
  EXPECT_EQ(session->code[4], '-');
  EXPECT_TRUE(peers_test::is_form(session->code.substr(5), 6, peers_test::kDecimalDigits)) << session->code;
  EXPECT_EQ(session->room_id, slot_room_id(slot));
  EXPECT_EQ(session->masked_hint, slot + "-******");
  // The peer's presence changes the channel and nothing else that is checked here.
  EXPECT_EQ(session->transport_channel, peer_online ? "webrtc_p2p_direct" : "r2_presigned_relay");
  EXPECT_EQ(session->estimated_egress_yen, 0U);
}

INSTANTIATE_TEST_SUITE_P(PeerOnlineOrNot, RendezvousSession, testing::Bool());

TEST(RendezvousSessionExpiry, AcceptsBothEndsOfTheRangeAndRefusesJustOutside) {
  for (const std::uint64_t ttl : {60ULL, 604800ULL}) {
    EXPECT_TRUE(commands::generate_rendezvous_session(ttl, true).has_value()) << ttl;
  }
  // Covers zero, one second outside each end, and the largest u64, which would slip through if the
  // value were narrowed or added to a clock before the comparison.
  for (const std::uint64_t ttl : {0ULL, 59ULL, 604801ULL, 18446744073709551615ULL}) {
    const auto session = commands::generate_rendezvous_session(ttl, true);
    ASSERT_FALSE(session.has_value()) << ttl;
    EXPECT_EQ(session.error(), kTtlMessage);
  }
}

TEST(RendezvousSessionExpiry, IsCheckedBeforeAnyCodeIsDrawn) {
  // Makes random draws fail for as long as it is in scope and counts the attempts, so both calls
  // below run without entropy.
  const qor_zelvar_platform::random::testing::ScopedRandomFailure failing_random;
  const auto refused = commands::generate_rendezvous_session(59, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kTtlMessage);
  // Zero attempts proves the order: the refusal came from the range check and not from a draw that
  // failed first.
  EXPECT_EQ(failing_random.draws_seen(), 0U);

  // With an acceptable expiry the same setup does reach the generator and fails. This shows that
  // the forced failure was active and that the zero above means something.
  const auto undrawable = commands::generate_rendezvous_session(60, false);
  ASSERT_FALSE(undrawable.has_value());
  EXPECT_EQ(undrawable.error(), "csprng entropy source failed");
}

struct MaskCase {
  std::string code;
  std::string hint;
};

class MaskedHint : public testing::TestWithParam<MaskCase> {};

// The mask does not validate the code. Exactly four bytes such as "ABCD" are enough to be kept,
// whereas "ABC" and the empty text fall back to the fixed SLOT hint. The cut counts bytes, so it
// must not split a UTF-8 character.
TEST_P(MaskedHint, KeepsTheFirstFourBytesWhenTheCodeCanBeCutThere) {
  EXPECT_EQ(commands::mask_rendezvous_code(GetParam().code), GetParam().hint);
}

INSTANTIATE_TEST_SUITE_P(Codes, MaskedHint,
                         testing::Values(MaskCase{"K7QZ-123456", "K7QZ-******"}, MaskCase{"ABCD", "ABCD-******"},
                                         MaskCase{"ABC", "SLOT-******"}, MaskCase{"", "SLOT-******"},
                                         // "é" is two bytes: cut after byte four it ends inside a character in the
                                         // first code, between characters in the second.
                                         MaskCase{"ABC\xC3\xA9-123456", "SLOT-******"},
                                         MaskCase{"\xC3\xA9"
                                                  "AB-123456",
                                                  "\xC3\xA9"
                                                  "AB-******"}));

// ---- rendezvous_init_keypair --------------------------------------------------------------------------

TEST(RendezvousJoin, GivesTheRoomOfTheCodeAndTheFragmentsPublicKeysWithTheirMac) {
  const RendezvousSessionDto session = new_session();
  const auto joined = commands::rendezvous_init_keypair(session.code);
  ASSERT_TRUE(joined.has_value()) << joined.error();
  EXPECT_EQ(joined->room_id, session.room_id);

  // Rebuilds the key pair from the secret fragment alone, so the comparisons below prove that the
  // published keys belong to it.
  const auto key_pair = hybrid_kem::HybridKeyPair::from_fragment_dk(joined->dk_fragment);
  ASSERT_TRUE(key_pair.has_value());
  EXPECT_EQ(joined->dk_fragment.size(), 128U);
  EXPECT_EQ(peers_test::from_url_safe_b64(joined->ml_kem_ek_b64), key_pair->public_key().ml_kem_ek);
  // Copied into a vector only so that it has the same type as the decoded text.
  const Bytes x25519(key_pair->public_key().x25519_pk.begin(), key_pair->public_key().x25519_pk.end());
  EXPECT_EQ(peers_test::from_url_safe_b64(joined->x25519_pk_b64), x25519);
  // A text that does not decode yields an empty vector, so the size check covers the encoding as
  // well.
  EXPECT_EQ(peers_test::from_url_safe_b64(joined->auth_mac_b64).size(), 32U);
  EXPECT_EQ(joined->auth_mac_b64.find('='), std::string::npos);
}

// Two joins with one code must not share a secret. The fragments are compared because the room id
// is the same for both by design.
TEST(RendezvousJoin, MakesAFreshKeyPairForEveryJoin) {
  const RendezvousSessionDto session = new_session();
  EXPECT_NE(join(session.code).dk_fragment, join(session.code).dk_fragment);
}

// The code is trimmed and upper-cased before the slot is hashed. No session is needed first, since
// the room follows from the slot alone.
TEST(RendezvousJoin, ACodeWithALowerCaseSlotAndBlanksJoinsTheSameRoom) {
  EXPECT_EQ(join("  k7qz-123456\t").room_id, slot_room_id("K7QZ"));
}

// Empty, blank only, one digit short, one digit too many, a slot of three, and an underscore in
// place of the dash. They all give the same message, so the caller does not learn which part was
// wrong.
TEST(RendezvousJoin, RefusesAnUnusableCode) {
  for (const std::string_view code : {"", "   ", "K7QZ-12345", "K7QZ-1234567", "K7Q-123456", "K7QZ_123456"}) {
    const auto joined = commands::rendezvous_init_keypair(code);
    ASSERT_FALSE(joined.has_value()) << code;
    EXPECT_EQ(joined.error(), "invalid rendezvous code format") << code;
  }
}

// ---- rendezvous_seal_for_peer -------------------------------------------------------------------------

struct OpenedPayload {
  envelope::ZelvarEnvelope sealed;
  envelope::UnsealedFramedPayload opened;
};

// The joiner's side: parses the envelope, restores the key pair from the fragment and unseals
// without a PIN. Each failed step is reported through a non-fatal expectation and ends in nullopt,
// so callers must check the result before using it.
std::optional<OpenedPayload> open_with_fragment(std::string_view envelope_json, std::string_view dk_fragment) {
  auto sealed = envelope::ZelvarEnvelope::from_json(envelope_json);
  EXPECT_TRUE(sealed.has_value()) << (sealed ? "" : sealed.error().text());
  const auto key_pair = hybrid_kem::HybridKeyPair::from_fragment_dk(dk_fragment);
  EXPECT_TRUE(key_pair.has_value());
  // Both results are dereferenced next, so this return is needed even though the expectations
  // above have already recorded the failure.
  if (!sealed || !key_pair) return std::nullopt;
  auto opened = envelope::unseal_framed_in_memory_with_pin(*key_pair, *sealed, std::nullopt);
  EXPECT_TRUE(opened.has_value()) << (opened ? "" : qor_zelvar_crypto::to_string(opened.error()));
  if (!opened) return std::nullopt;
  return OpenedPayload{std::move(*sealed), std::move(*opened)};
}

TEST(RendezvousSeal, TheSendersEnvelopeOpensWithTheJoinersFragment) {
  const RendezvousSessionDto session = new_session();
  const RendezvousJoinBundleDto joined = join(session.code);
  // The clock is read on both sides of the call, so the sent time can be checked as a range.
  // Equality is allowed at either end because all three readings may fall in the same second.
  const std::uint64_t before = qor_zelvar_native::current_unix_secs();
  const auto envelope_json = commands::rendezvous_seal_for_peer(seal_request(session.code, joined, "meet at gate 4"));
  const std::uint64_t after = qor_zelvar_native::current_unix_secs();
  ASSERT_TRUE(envelope_json.has_value()) << envelope_json.error();

  const auto result = open_with_fragment(*envelope_json, joined.dk_fragment);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->sealed.mode_id, 1);
  EXPECT_FALSE(result->sealed.hold_to_unseal_token_hash.has_value());
  EXPECT_FALSE(result->sealed.pin_salt.has_value());
  EXPECT_EQ(result->opened.payload.copy_to_vector(), peers_test::bytes_of("meet at gate 4"));
  EXPECT_EQ(result->opened.metadata.mime_type, "text/plain");
  EXPECT_EQ(result->opened.metadata.file_name, std::optional<std::string>("note.txt"));
  EXPECT_GE(result->opened.metadata.sent_at_unix, before);
  EXPECT_LE(result->opened.metadata.sent_at_unix, after);
  // Writing the parsed envelope again must reproduce the same bytes, which rules out extra blanks,
  // another key order and fields lost in parsing.
  EXPECT_EQ(*envelope_json, result->sealed.to_json());  // compact JSON, as written
}

TEST(RendezvousSeal, AcceptsTheMacOfAJoinerWhoTypedTheSlotInLowerCase) {
  const RendezvousSessionDto session = new_session();
  std::string typed = session.code;
  // The cast to unsigned char is required, as std::tolower is undefined for negative values.
  // Digits and the dash pass through unchanged.
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const RendezvousJoinBundleDto joined = join(typed);
  ASSERT_EQ(joined.room_id, session.room_id);
  // The sender uses the code as issued while the joiner typed it in lower case. The MAC matches
  // only if both sides bring the code to the same form before computing it.
  EXPECT_TRUE(commands::rendezvous_seal_for_peer(seal_request(session.code, joined, "x")).has_value());
}

TEST(RendezvousSeal, AMissingFileNameStaysAbsentAndCompressionFollowsTheSwitch) {
  const RendezvousSessionDto session = new_session();
  const RendezvousJoinBundleDto joined = join(session.code);
  // Long and uniform, so that compression clearly pays off and its absence can only come from the
  // switch.
  const std::string compressible(100'000, 'a');

  // The switch has three states, and leaving it unset must behave like true.
  for (const std::optional<bool> compress :
       {std::optional<bool>{}, std::optional<bool>{true}, std::optional<bool>{false}}) {
    RendezvousSealRequest req = seal_request(session.code, joined, compressible);
    req.file_name.reset();
    req.compress_offline = compress;
    const auto envelope_json = commands::rendezvous_seal_for_peer(req);
    ASSERT_TRUE(envelope_json.has_value()) << envelope_json.error();
    const auto result = open_with_fragment(*envelope_json, joined.dk_fragment);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->opened.metadata.file_name.has_value());
    EXPECT_EQ(result->opened.payload.copy_to_vector(), peers_test::bytes_of(compressible));
    // Compares two truth values: whether the metadata says gzip, and whether the switch asks for
    // it or is absent. The payload check above has already shown that the content comes back whole
    // either way.
    EXPECT_EQ(result->opened.metadata.compression == std::optional<std::string>("gzip"), compress.value_or(true))
        << "compressOffline " << (compress ? (*compress ? "true" : "false") : "absent");
  }
}

TEST(RendezvousSeal, TrimsTheEncodedTextsBeforeDecodingThem) {
  const RendezvousSessionDto session = new_session();
  const RendezvousJoinBundleDto joined = join(session.code);
  RendezvousSealRequest req = seal_request(session.code, joined, "padded texts");
  // Blanks are added before and after, in different kinds, to all four encoded texts. The
  // ideographic space is three bytes in UTF-8, so trimming ASCII blanks alone would leave the MAC
  // undecodable.
  req.ml_kem_ek_b64 = " " + req.ml_kem_ek_b64 + "\n";
  req.x25519_pk_b64 = "\t" + req.x25519_pk_b64;
  req.auth_mac_b64 += "\xE3\x80\x80";  // U+3000 IDEOGRAPHIC SPACE
  req.payload_bytes_b64 = "  " + req.payload_bytes_b64 + " ";
  const auto envelope_json = commands::rendezvous_seal_for_peer(req);
  ASSERT_TRUE(envelope_json.has_value()) << envelope_json.error();
  const auto result = open_with_fragment(*envelope_json, joined.dk_fragment);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->opened.payload.copy_to_vector(), peers_test::bytes_of("padded texts"));
}

// Each case breaks the valid request of one session in its own way; the checks run in a fixed order.
struct SealFailureCase {
  std::string name;
  // A plain function pointer, so the lambdas in the table may not capture anything; what they need
  // from the session arrives as the second argument.
  void (*break_request)(RendezvousSealRequest& req, const RendezvousSessionDto& session);
  std::string error;
};

// One session and join shared by the failure cases: each join costs an Argon2 derivation.
struct SharedJoin {
  RendezvousSessionDto session;
  RendezvousJoinBundleDto joined;
};

// Built on the first call, inside a running test, so a failure in either helper is reported there.
// Callers get a const reference and spoil only their own copy of the request, so the cases do not
// affect one another.
const SharedJoin& shared_join() {
  static const SharedJoin shared = [] {
    RendezvousSessionDto session = new_session();
    RendezvousJoinBundleDto joined = join(session.code);
    return SharedJoin{std::move(session), std::move(joined)};
  }();
  return shared;
}

class RendezvousSealFailure : public testing::TestWithParam<SealFailureCase> {};

// Pairs of faults pin the order: encodings of the keys and the MAC come first, then the X25519
// length, the MAC length, the MAC itself, and finally the payload. Swapping two of these steps
// changes the message of at least one case.
TEST_P(RendezvousSealFailure, ReportsTheFirstFailingCheck) {
  const SharedJoin& shared = shared_join();
  RendezvousSealRequest req = seal_request(shared.session.code, shared.joined, "payload");
  GetParam().break_request(req, shared.session);
  EXPECT_EQ(seal_error(req), GetParam().error);
}

// Re-encodes a prefix of the decoded bytes, so the text is still well formed and only the length
// check can object. For example, 32 bytes take 43 characters and 31 take 42.
std::string shortened_b64(std::string_view encoded, std::size_t bytes) {
  Bytes decoded = peers_test::from_url_safe_b64(encoded);
  decoded.resize(bytes);
  return peers_test::url_safe_b64(decoded);
}

// Turns K7QZ-123456 into K7QZ-123450, and a final 0 into 1. The form, slot and room stay valid, so
// nothing but the MAC can notice. The code must not be empty.
std::string with_other_last_digit(std::string code) {
  code.back() = code.back() == '0' ? '1' : '0';
  return code;
}

// The payload cases are near misses: one lacks its padding, one uses the URL-safe alphabet, and
// one ends in "9=". In that last group three characters carry 18 bits for 16 bits of data, so the
// two spare bits must be zero; 8 is 111100 and fits, 9 is 111101 and does not.
INSTANTIATE_TEST_SUITE_P(
    Checks, RendezvousSealFailure,
    testing::Values(
        SealFailureCase{"PaddedEncapsulationKey", [](auto& r, const auto&) { r.ml_kem_ek_b64 += "="; },
                        "invalid mlKemEk"},
        SealFailureCase{"StandardAlphabetEncapsulationKey", [](auto& r, const auto&) { r.ml_kem_ek_b64[0] = '+'; },
                        "invalid mlKemEk"},
        SealFailureCase{"PaddedX25519Key", [](auto& r, const auto&) { r.x25519_pk_b64 += "="; }, "invalid x25519Pk"},
        SealFailureCase{"PaddedMac", [](auto& r, const auto&) { r.auth_mac_b64 += "="; }, "invalid authMac"},
        SealFailureCase{"KeyEncodingBeforeKeyLength",
                        [](auto& r, const auto&) {
                          // Two faults at once: an encoding error in one key and a wrong length in
                          // the other. The encoding message must win.
                          r.ml_kem_ek_b64 = "!";
                          r.x25519_pk_b64 = shortened_b64(r.x25519_pk_b64, 31);
                        },
                        "invalid mlKemEk"},
        SealFailureCase{"MacEncodingBeforeKeyLength",
                        [](auto& r, const auto&) {
                          r.x25519_pk_b64 = shortened_b64(r.x25519_pk_b64, 31);
                          // A single base64 character carries six bits, less than one byte, so it
                          // cannot decode.
                          r.auth_mac_b64 = "A";
                        },
                        "invalid authMac"},
        SealFailureCase{"ShortKeyAndShortMacNameTheKey",
                        [](auto& r, const auto&) {
                          r.x25519_pk_b64 = shortened_b64(r.x25519_pk_b64, 31);
                          r.auth_mac_b64 = shortened_b64(r.auth_mac_b64, 31);
                        },
                        "invalid x25519 length"},
        SealFailureCase{"ShortMac", [](auto& r, const auto&) { r.auth_mac_b64 = shortened_b64(r.auth_mac_b64, 31); },
                        "invalid mac length"},
        SealFailureCase{"LongMac",
                        [](auto& r, const auto&) {
                          Bytes mac = peers_test::from_url_safe_b64(r.auth_mac_b64);
                          // One byte too many, with the first 32 still correct, so a check that
                          // compared only a prefix would wrongly accept it.
                          mac.push_back(0);
                          r.auth_mac_b64 = peers_test::url_safe_b64(mac);
                        },
                        "invalid mac length"},
        SealFailureCase{"OneWrongDigit", [](auto& r, const auto& s) { r.code = with_other_last_digit(s.code); },
                        "PAKE authMac verification failed"},
        SealFailureCase{"OtherRoom", [](auto& r, const auto&) { r.room_id = std::string(64, '0'); },
                        "PAKE authMac verification failed"},
        SealFailureCase{"AlteredKey",
                        [](auto& r, const auto&) {
                          Bytes key = peers_test::from_url_safe_b64(r.x25519_pk_b64);
                          // Flips one bit and leaves the length at 32, so the request passes the
                          // form checks and fails because the MAC covers this key.
                          key[0] ^= 1;
                          r.x25519_pk_b64 = peers_test::url_safe_b64(key);
                        },
                        "PAKE authMac verification failed"},
        SealFailureCase{"MacBeforePayload",
                        [](auto& r, const auto& s) {
                          r.code = with_other_last_digit(s.code);
                          // The payload is broken too, but it must not be looked at until the MAC
                          // has been accepted.
                          r.payload_bytes_b64 = "not base64";
                        },
                        "PAKE authMac verification failed"},
        SealFailureCase{"UnusableCode", [](auto& r, const auto&) { r.code = "12-34"; },
                        "invalid rendezvous code format"},
        SealFailureCase{"UndecodablePayload", [](auto& r, const auto&) { r.payload_bytes_b64 = "aGVsbG8"; },
                        "invalid base64 payload"},
        SealFailureCase{"NonCanonicalPayloadPadding", [](auto& r, const auto&) { r.payload_bytes_b64 = "aGVsbG9="; },
                        "invalid base64 payload"},
        SealFailureCase{"UrlSafePayload", [](auto& r, const auto&) { r.payload_bytes_b64 = "-_-_"; },
                        "invalid base64 payload"}),
    [](const testing::TestParamInfo<SealFailureCase>& info) { return info.param.name; });

// The length of this key has no check of its own ahead of the MAC. A matching MAC therefore has to
// be computed over the shortened key, otherwise the request would stop at the MAC and never reach
// the seal.
TEST(RendezvousSeal, AnEncapsulationKeyOfTheWrongLengthFailsInTheSealAfterItsMacChecks) {
  const RendezvousSessionDto session = new_session();
  const RendezvousJoinBundleDto joined = join(session.code);
  Bytes short_key = peers_test::from_url_safe_b64(joined.ml_kem_ek_b64);
  short_key.pop_back();
  const Bytes x25519 = peers_test::from_url_safe_b64(joined.x25519_pk_b64);
  // Guards the fixed-size span below, which would read past the end if fewer than 32 bytes had
  // been decoded.
  ASSERT_EQ(x25519.size(), 32U);
  const auto mac = qor_zelvar_crypto::rendezvous::compute_rendezvous_pk_mac(
      session.code, session.room_id, short_key, std::span<const std::uint8_t, 32>(x25519.data(), 32));
  ASSERT_TRUE(mac.has_value());

  RendezvousSealRequest req = seal_request(session.code, joined, "payload");
  req.ml_kem_ek_b64 = peers_test::url_safe_b64(short_key);
  // Key and MAC have to be replaced together; with the joiner's original MAC the error would be
  // the failed verification instead.
  req.auth_mac_b64 = peers_test::url_safe_b64(*mac);
  EXPECT_EQ(seal_error(req), "invalid encapsulation key length or encoding");
}

TEST(RendezvousSeal, AnEmptyPayloadIsSealedAndOpensEmpty) {
  const RendezvousSessionDto session = new_session();
  const RendezvousJoinBundleDto joined = join(session.code);
  RendezvousSealRequest req = seal_request(session.code, joined, "");
  // Makes sure the request really carries an empty text, which is valid base64 for zero bytes and
  // must not be taken for a missing payload.
  ASSERT_TRUE(req.payload_bytes_b64.empty());
  const auto envelope_json = commands::rendezvous_seal_for_peer(req);
  ASSERT_TRUE(envelope_json.has_value()) << envelope_json.error();
  const auto result = open_with_fragment(*envelope_json, joined.dk_fragment);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->opened.payload.empty());
}

}  // namespace
