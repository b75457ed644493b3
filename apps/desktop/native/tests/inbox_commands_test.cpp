/*
 * Runs the inbox, blind id and prekey bundle commands and compares their results with values
 * worked out separately, largely on libsodium. An inbox test creates a token, seals a drop to it,
 * opens the drop with the owner's fragment and checks the owner's collection signature against the
 * key in the token. The prekey tests build signed bundles from a shared fixture with their own
 * XEdDSA signer, then spoil one part or pin at a time. Many commands read the real clock, so those
 * tests take the time before and after a call or allow a small range. Failure tests compare the
 * exact message, which also shows which check ran first.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peers_test_support.hpp"
#include "qor_zelvar_crypto/envelope/framed_v1.hpp"
#include "qor_zelvar_crypto/envelope/inbox_token.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_native/commands/inbox.hpp"
#include "qor_zelvar_native/local.hpp"
#include "qor_zelvar_platform/random_testing.hpp"
#include "qor_zelvar_platform/text.hpp"

namespace {

namespace commands = qor_zelvar_native::commands;
namespace envelope = qor_zelvar_crypto::envelope;
namespace hybrid_kem = qor_zelvar_crypto::hybrid_kem;
namespace prekey_verify = qor_zelvar_crypto::prekey_verify;
using peers_test::Bytes;
using qor_zelvar_native::ReverseInboxDto;
using qor_zelvar_native::SealReverseInboxRequest;

// Both bounds are inclusive: 60 and 604800 are accepted, 59 and 604801 give this message.
constexpr std::string_view kTtlMessage = "drosk ttl outside permitted bounds [60s, 604800s]";
constexpr std::string_view kEmptyInboxKeyMessage = "空の受取ポストキーは使用できません";
constexpr std::string_view kInvalidTokenMessage = "invalid reverse inbox token";

// libsodium's group and hash functions need it once; calling it again is harmless.
void ensure_sodium() {
  // sodium_init returns 0 the first time and 1 when it has already run, so only a negative result
  // is a failure. A failed ASSERT here leaves this helper but does not stop the test that called
  // it.
  ASSERT_GE(sodium_init(), 0);
}

using Ed25519Key = std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES>;

// The inbox signing key of a fragment, derived with libsodium from the fragment's 96 seed bytes.
Ed25519Key libsodium_inbox_key_of(std::string_view dk_fragment) {
  ensure_sodium();
  const Bytes seed_bundle = peers_test::from_url_safe_b64(dk_fragment);
  EXPECT_EQ(seed_bundle.size(), 96U);
  // The label is hashed in front of the 96 bytes, and the 32-byte SHA-256 digest is exactly the
  // size of an Ed25519 seed. A change to the label or to this order gives a different inbox key.
  const auto seed = peers_test::openssl_sha256({peers_test::bytes_of("Qor-Zelvar-v2-InboxEd25519Seed:"), seed_bundle});
  Ed25519Key public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
  EXPECT_EQ(crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data()), 0);
  sodium_memzero(secret_key.data(), secret_key.size());
  return public_key;
}

ReverseInboxDto create_inbox(std::string_view label, std::uint64_t ttl_secs = 3600) {
  // The streamed error() is evaluated only when the expectation fails, so it is not called on a
  // result that holds a value. After a failure the test goes on with an empty inbox.
  auto inbox = commands::create_reverse_inbox_token(label, ttl_secs);
  EXPECT_TRUE(inbox.has_value()) << inbox.error();
  return inbox.value_or(ReverseInboxDto{});
}

envelope::ReverseInboxToken read_token(std::string_view fragment_token) {
  auto token = envelope::ReverseInboxToken::from_fragment_token(fragment_token, qor_zelvar_native::current_unix_secs());
  EXPECT_TRUE(token.has_value());
  return token.value_or(envelope::ReverseInboxToken{});
}

SealReverseInboxRequest drop_request(std::string inbox_key, std::string_view payload) {
  SealReverseInboxRequest req;
  req.inbox_token = std::move(inbox_key);
  // The payload is given as plain text and encoded here; tests of bad encodings overwrite this
  // field afterwards. The MIME type and file name below are the values the round-trip test expects
  // to find in the opened metadata.
  req.payload_bytes_b64 = peers_test::standard_b64(peers_test::bytes_of(payload));
  req.mime_type = "text/plain";
  req.file_name = "referral.txt";
  return req;
}

std::string drop_error(const SealReverseInboxRequest& req) {
  const auto drop = commands::seal_for_reverse_inbox(req);
  EXPECT_FALSE(drop.has_value());
  // If the seal unexpectedly succeeds, the returned text matches no expected message, so the
  // caller's comparison fails too.
  return drop ? std::string("(sealed)") : drop.error();
}

// A token made here, for expiries that the create command cannot give.
std::string token_expiring_at(std::uint64_t expires_at_unix, std::vector<std::uint8_t> ml_kem_ek = {}) {
  auto key_pair = hybrid_kem::HybridKeyPair::generate();
  EXPECT_TRUE(key_pair.has_value());
  envelope::ReverseInboxToken token;
  token.inbox_id = "ed25519_hand-made";
  token.expires_at_unix = expires_at_unix;
  token.recipient_pk = key_pair->public_key();
  // Only the ML-KEM half is replaced, and only when a key was passed in; the X25519 half stays
  // that of the generated pair. This allows a token that can be written and read but not sealed
  // to.
  if (!ml_kem_ek.empty()) token.recipient_pk.ml_kem_ek = std::move(ml_kem_ek);
  auto text = token.to_fragment_token();
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// ---- create_reverse_inbox_token ----------------------------------------------------------------------

TEST(ReverseInboxCreate, ALabelGivesTheInboxIdOfTheSigningKeyDerivedFromTheFragment) {
  // The clock may tick while the inbox is made, so the expiry is checked against a range: at least
  // before + 7200 and at most after + 7200.
  const std::uint64_t before = qor_zelvar_native::current_unix_secs();
  const ReverseInboxDto inbox = create_inbox("medical-referral-desk", 7200);
  const std::uint64_t after = qor_zelvar_native::current_unix_secs();

  EXPECT_TRUE(inbox.inbox_id.starts_with("ed25519_")) << inbox.inbox_id;
  // The prefix "ed25519_" is 8 characters long, and the 64 hex digits after it spell the 32-byte
  // public key.
  EXPECT_TRUE(peers_test::is_form(std::string_view(inbox.inbox_id).substr(8), 64, peers_test::kLowerHexDigits));
  const Ed25519Key signing_key = libsodium_inbox_key_of(inbox.dk_fragment);
  EXPECT_EQ(inbox.inbox_id, "ed25519_" + peers_test::hex_of(signing_key));

  const envelope::ReverseInboxToken token = read_token(inbox.fragment_token);
  EXPECT_EQ(token.version, 2);
  EXPECT_EQ(token.inbox_id, inbox.inbox_id);
  EXPECT_EQ(token.owner_ed25519_pk, std::optional(signing_key));
  EXPECT_EQ(token.expires_at_unix, inbox.expires_at_unix);
  EXPECT_GE(inbox.expires_at_unix, before + 7200);
  EXPECT_LE(inbox.expires_at_unix, after + 7200);

  // Rebuilding the pair from the fragment shows that the owner's secret really belongs to the
  // public key placed in the token.
  const auto key_pair = hybrid_kem::HybridKeyPair::from_fragment_dk(inbox.dk_fragment);
  ASSERT_TRUE(key_pair.has_value());
  EXPECT_EQ(token.recipient_pk, key_pair->public_key());
  // The digest covers the label, then the ML-KEM key, then the X25519 key. The first 8 of its 32
  // bytes are shown, as 16 hex digits.
  const auto fingerprint = peers_test::openssl_sha256(
      {peers_test::bytes_of("Qor-Zelvar-v1-Fingerprint"), token.recipient_pk.ml_kem_ek, token.recipient_pk.x25519_pk});
  EXPECT_EQ(inbox.fingerprint_hex, peers_test::hex_of(std::span(fingerprint).first(8)));
}

struct InboxIdCase {
  std::string label;
  std::optional<std::string> kept;  // nullopt: the id is made from the signing key
};

class ReverseInboxId : public testing::TestWithParam<InboxIdCase> {};

// For a label that is not kept, the expected id has to be computed after the inbox exists, because
// it depends on the freshly drawn key. The same id must appear in the result and inside the token.
TEST_P(ReverseInboxId, KeepsATrimmedEd25519LabelAndMakesOneForAnyOther) {
  const ReverseInboxDto inbox = create_inbox(GetParam().label);
  const std::string expected =
      GetParam().kept.value_or("ed25519_" + peers_test::hex_of(libsodium_inbox_key_of(inbox.dk_fragment)));
  EXPECT_EQ(inbox.inbox_id, expected);
  EXPECT_EQ(read_token(inbox.fragment_token).inbox_id, expected);
}

// The prefix test is case-sensitive and looks at the start of the trimmed label: "
// \ted25519_abc\n" becomes "ed25519_abc", and "ed25519_" alone is enough. Without the underscore,
// in capitals or further inside the text, the prefix does not count.
INSTANTIATE_TEST_SUITE_P(Labels, ReverseInboxId,
                         testing::Values(InboxIdCase{"ed25519_partner-desk", "ed25519_partner-desk"},
                                         InboxIdCase{" \ted25519_abc\n", "ed25519_abc"},
                                         InboxIdCase{"ed25519_", "ed25519_"}, InboxIdCase{"ed25519", std::nullopt},
                                         InboxIdCase{"ED25519_upper", std::nullopt},
                                         InboxIdCase{"x ed25519_inner", std::nullopt}, InboxIdCase{"", std::nullopt},
                                         InboxIdCase{"   ", std::nullopt}));

TEST(ReverseInboxCreate, MakesAFreshKeyPairEveryTime) {
  // The label is the same in both calls, so it cannot be what determines the key.
  EXPECT_NE(create_inbox("desk").dk_fragment, create_inbox("desk").dk_fragment);
}

TEST(ReverseInboxCreate, ChecksTheExpiryRangeBeforeDrawingAKey) {
  // The two accepted bounds are tried first, since a successful create needs working randomness
  // and the object below makes draws fail until the test ends.
  for (const std::uint64_t ttl : {60ULL, 604800ULL}) {
    EXPECT_TRUE(commands::create_reverse_inbox_token("d", ttl).has_value()) << ttl;
  }
  const qor_zelvar_platform::random::testing::ScopedRandomFailure failing_random;
  for (const std::uint64_t ttl : {0ULL, 59ULL, 604801ULL}) {
    const auto inbox = commands::create_reverse_inbox_token("desk", ttl);
    ASSERT_FALSE(inbox.has_value());
    EXPECT_EQ(inbox.error(), kTtlMessage);
  }
  // No draw was attempted for the three refused values, which proves that the range check comes
  // before key generation.
  EXPECT_EQ(failing_random.draws_seen(), 0U);
  // With a permitted 60 seconds the command gets past the range check and reaches the failing
  // source. This shows that the injected failure was active during the loop above.
  const auto undrawable = commands::create_reverse_inbox_token("desk", 60);
  ASSERT_FALSE(undrawable.has_value());
  EXPECT_EQ(undrawable.error(), "csprng entropy source failed");
}

// ---- seal_for_reverse_inbox, then sign_inbox_consume_request ------------------------------------------

class ReverseInboxKeyText : public testing::TestWithParam<std::string> {};

TEST_P(ReverseInboxKeyText, ADropOpensWithTheOwnersFragmentAndTheOwnerSignsItsCollection) {
  const ReverseInboxDto inbox = create_inbox("clinic", 3600);
  std::string key_text = GetParam();
  // The 5 is the length of "TOKEN". Each form must contain that word, otherwise find returns npos
  // and replace throws.
  key_text.replace(key_text.find("TOKEN"), 5, inbox.fragment_token);

  const std::uint64_t before = qor_zelvar_native::current_unix_secs();
  const auto drop = commands::seal_for_reverse_inbox(drop_request(key_text, "scan results attached"));
  const std::uint64_t after = qor_zelvar_native::current_unix_secs();
  ASSERT_TRUE(drop.has_value()) << drop.error();
  EXPECT_EQ(drop->inbox_id, inbox.inbox_id);
  // The reported size is that of the whole JSON text, not of the encrypted bytes inside it.
  EXPECT_EQ(drop->ciphertext_bytes, drop->envelope_json.size());
  // The later the drop is sealed, the less life is left, so the time after the call gives the
  // lower bound and the time before it the upper one.
  EXPECT_GE(drop->ttl_secs, inbox.expires_at_unix - after);
  EXPECT_LE(drop->ttl_secs, inbox.expires_at_unix - before);

  const auto sealed = envelope::ZelvarEnvelope::from_json(drop->envelope_json);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().text();
  // Parsing the envelope and writing it again must give the identical text, so the command's
  // output is already in the form to_json produces.
  EXPECT_EQ(drop->envelope_json, sealed->to_json());
  EXPECT_EQ(sealed->mode_id, 4);
  // No PIN data is stored in a reverse inbox drop, and accordingly it is opened below without a
  // PIN.
  EXPECT_FALSE(sealed->hold_to_unseal_token_hash.has_value());
  EXPECT_FALSE(sealed->pin_salt.has_value());
  const auto owner = hybrid_kem::HybridKeyPair::from_fragment_dk(inbox.dk_fragment);
  ASSERT_TRUE(owner.has_value());
  const auto opened = envelope::unseal_framed_in_memory_with_pin(*owner, *sealed, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload.copy_to_vector(), peers_test::bytes_of("scan results attached"));
  EXPECT_EQ(opened->metadata.mime_type, "text/plain");
  EXPECT_EQ(opened->metadata.file_name, std::optional<std::string>("referral.txt"));
  EXPECT_GE(opened->metadata.sent_at_unix, before);
  EXPECT_LE(opened->metadata.sent_at_unix, after);

  // The blank and the newline around the id must be trimmed before signing; the signature is
  // checked below over the bare id.
  const auto headers = commands::sign_inbox_consume_request(" " + inbox.inbox_id + "\n", inbox.dk_fragment);
  ASSERT_TRUE(headers.has_value()) << headers.error();
  EXPECT_EQ(headers->inbox_id, inbox.inbox_id);
  // The signed text is the label, the id and the decimal timestamp, joined with colons. The
  // verifier needs the returned timestamp, since any other second would give a different message.
  const std::string message =
      "Qor-Zelvar-InboxConsume:" + inbox.inbox_id + ":" + std::to_string(headers->timestamp_unix);
  const Bytes signature = qor_zelvar_platform::hex::decode(headers->signature_hex).value_or(Bytes{});
  ASSERT_EQ(signature.size(), 64U);
  EXPECT_EQ(headers->signature_hex, peers_test::hex_of(signature));  // lower case
  // The verifying key comes from the token, not from the fragment, so this checks what someone
  // holding only the token can check.
  const Ed25519Key owner_key = read_token(inbox.fragment_token).owner_ed25519_pk.value_or(Ed25519Key{});
  EXPECT_EQ(crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), owner_key.data()),
            0);
}

// The link start, the "#" and the "inbox=" prefix are each optional, and blanks around each part
// are dropped; all six forms must lead to the same token.
INSTANTIATE_TEST_SUITE_P(Forms, ReverseInboxKeyText,
                         testing::Values("qorzelvar://inbox#inbox=TOKEN", "  qorzelvar://inbox#  inbox= TOKEN \n",
                                         "inbox=TOKEN", "#inbox=TOKEN", "TOKEN", "\tTOKEN  "));

TEST(ReverseInboxDrop, TheDropLivesForTheTokensRemainingLifeWithinOneMinuteToSevenDays) {
  const std::uint64_t now = qor_zelvar_native::current_unix_secs();
  struct Case {
    std::uint64_t expires_at_unix;
    std::uint64_t ttl_secs;
  };
  // Ten seconds left is raised to 60, and 30 days is cut to 604800, which is seven days. The third
  // case lies between the limits; its 0 marks a range check, and the 5 extra seconds allow for
  // slow key generation and sealing.
  for (const Case& c : {Case{now + 10, 60}, Case{now + 30 * 86400, 604800}, Case{now + 120 + 5, 0}}) {
    const auto drop = commands::seal_for_reverse_inbox(drop_request(token_expiring_at(c.expires_at_unix), "x"));
    ASSERT_TRUE(drop.has_value()) << drop.error();
    if (c.ttl_secs != 0) {
      EXPECT_EQ(drop->ttl_secs, c.ttl_secs);
    } else {  // inside the range: what is left, which the clock may have shortened by a second
      EXPECT_GE(drop->ttl_secs, 120U);
      EXPECT_LE(drop->ttl_secs, 125U);
    }
  }
}

TEST(ReverseInboxDrop, AnEmptyInboxKeyIsRefusedInJapanese) {
  // Each text is empty once blanks, link start, "#" and "inbox=" are taken off. The bytes E3 80 80
  // are the ideographic space U+3000, so trimming must cover Unicode blanks and not just ASCII
  // ones.
  for (const std::string_view key_text : {"", "   ", "\xE3\x80\x80", "#", "qorzelvar://inbox#inbox=",
                                          "qorzelvar://inbox#inbox=  \n", "inbox=", " # inbox= "}) {
    SealReverseInboxRequest req = drop_request(std::string(key_text), "x");
    req.payload_bytes_b64 = "not base64";  // the key is looked at first
    EXPECT_EQ(drop_error(req), kEmptyInboxKeyMessage) << key_text;
  }
}

TEST(ReverseInboxDrop, AnUnreadableOrExpiredTokenIsOneMessage) {
  const std::uint64_t now = qor_zelvar_native::current_unix_secs();
  const std::string valid = create_inbox("desk").fragment_token;
  // A valid token is spoiled by added padding, by a newline in its middle and by a doubled prefix,
  // of which only one is removed. A token expiring at this very second already counts as expired.
  for (const std::string& token_text :
       {std::string("qorzelvar://inbox#inbox=abc"), valid + "=", valid.substr(0, 40) + "\n" + valid.substr(40),
        "inbox=inbox=" + valid, token_expiring_at(now), token_expiring_at(now - 1)}) {
    SealReverseInboxRequest req = drop_request(token_text, "x");
    req.payload_bytes_b64 = "not base64";  // the token is read before the payload
    EXPECT_EQ(drop_error(req), kInvalidTokenMessage);
  }
}

TEST(ReverseInboxDrop, RefusesAPayloadThatIsNotCanonicalStandardBase64) {
  const std::string token_text = create_inbox("desk").fragment_token;
  // "hello" encodes as "aGVsbG8=". The first text lacks the padding, and the second ends in 9
  // instead of 8, which sets one of the two unused low bits. The third uses the URL-safe alphabet
  // and the last has a blank inside.
  for (const std::string_view payload : {"aGVsbG8", "aGVsbG9=", "-_-_", "aGVs bG8="}) {
    SealReverseInboxRequest req = drop_request(token_text, "");
    req.payload_bytes_b64 = std::string(payload);
    EXPECT_EQ(drop_error(req), "invalid base64 payload") << payload;
  }
}

// An ML-KEM-1024 encapsulation key has 1568 bytes, so 1567 is one short. The token itself still
// reads, which is why the message comes from the seal and not from the token check.
TEST(ReverseInboxDrop, ATokenWithAShortEncapsulationKeyFailsInTheSeal) {
  const std::string token_text =
      token_expiring_at(qor_zelvar_native::current_unix_secs() + 3600, std::vector<std::uint8_t>(1567, 7));
  EXPECT_EQ(drop_error(drop_request(token_text, "x")), "invalid encapsulation key length or encoding");
}

TEST(ReverseInboxDrop, CompressionFollowsTheSwitchAndItsDefaultIsOn) {
  const ReverseInboxDto inbox = create_inbox("desk");
  const auto owner = hybrid_kem::HybridKeyPair::from_fragment_dk(inbox.dk_fragment);
  ASSERT_TRUE(owner.has_value());
  // A long run of one letter shrinks greatly, so the outcome depends on the switch and not on
  // whether compression is worth it.
  const std::string compressible(100'000, 'z');
  // An unset switch must behave like true and false must turn compression off; the last check in
  // the loop derives the expected result with value_or(true).
  for (const std::optional<bool> compress : {std::optional<bool>{}, std::optional<bool>{false}}) {
    SealReverseInboxRequest req = drop_request(inbox.fragment_token, compressible);
    req.compress_offline = compress;
    // A file name that is not given must stay absent in the opened metadata, not turn into an
    // empty one.
    req.file_name.reset();
    const auto drop = commands::seal_for_reverse_inbox(req);
    ASSERT_TRUE(drop.has_value()) << drop.error();
    const auto sealed = envelope::ZelvarEnvelope::from_json(drop->envelope_json);
    ASSERT_TRUE(sealed.has_value());
    const auto opened = envelope::unseal_framed_in_memory_with_pin(*owner, *sealed, std::nullopt);
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->metadata.file_name.has_value());
    EXPECT_EQ(opened->payload.copy_to_vector(), peers_test::bytes_of(compressible));
    EXPECT_EQ(opened->metadata.compression == std::optional<std::string>("gzip"), compress.value_or(true));
  }
}

TEST(ReverseInboxSign, AnUnreadableFragmentGivesTheKeyPairsMessage) {
  for (const std::string_view fragment : {"", "AAAA", "not a fragment", "AAAA="}) {
    // The expected text is taken from the key pair's own error, so the test demands that the
    // command passes it on unchanged for each kind of bad fragment.
    const auto expected = hybrid_kem::HybridKeyPair::from_fragment_dk(fragment);
    ASSERT_FALSE(expected.has_value());
    const auto headers = commands::sign_inbox_consume_request("ed25519_x", fragment);
    ASSERT_FALSE(headers.has_value()) << fragment;
    EXPECT_EQ(headers.error(), qor_zelvar_crypto::message(expected.error())) << fragment;
  }
}

TEST(ReverseInboxSign, SignsWhateverInboxIdItIsGivenWithTheFragmentsKey) {
  const ReverseInboxDto inbox = create_inbox("desk");
  const Ed25519Key owner_key = libsodium_inbox_key_of(inbox.dk_fragment);
  // The command does not compare the id with the fragment's key: a foreign id and even an empty
  // one are signed. Whoever checks the signature must therefore use the key that belongs to the
  // inbox.
  for (const std::string_view inbox_id : {"ed25519_someone-else", "", "  label with blanks  "}) {
    const auto headers = commands::sign_inbox_consume_request(inbox_id, inbox.dk_fragment);
    ASSERT_TRUE(headers.has_value()) << headers.error();
    // Only outer blanks go: "  label with blanks  " is signed as "label with blanks".
    const std::string trimmed(qor_zelvar_platform::text::trim_unicode_whitespace(inbox_id));
    EXPECT_EQ(headers->inbox_id, trimmed);
    const std::string message = "Qor-Zelvar-InboxConsume:" + trimmed + ":" + std::to_string(headers->timestamp_unix);
    // The fallback has 64 bytes because libsodium reads that many from the signature pointer, even
    // when decoding failed.
    const Bytes signature = qor_zelvar_platform::hex::decode(headers->signature_hex).value_or(Bytes(64));
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size(), owner_key.data()),
              0)
        << inbox_id;
  }
}

// ---- compute_blind_qor_id -----------------------------------------------------------------------------

TEST(BlindQorId, SpellingsOfOneIdGiveOneBlindIdWithinTheHour) {
  const auto reference = commands::compute_blind_qor_id("alice.smith_01");
  ASSERT_TRUE(reference.has_value()) << reference.error();
  // 43 URL-safe characters without padding hold 32 bytes.
  EXPECT_TRUE(peers_test::is_form(reference->blinded_hash, 43, peers_test::kUrlSafeAlphabet))
      << reference->blinded_hash;
  EXPECT_EQ(reference->normalized_id, "alice.smith_01");
  // The bucket is the number of full hours since 1970. The hour may turn between the command and
  // this line, so a bucket one lower is accepted as well.
  const std::uint64_t hour = qor_zelvar_native::current_unix_secs() / 3600;
  EXPECT_TRUE(reference->epoch_bucket == hour || reference->epoch_bucket + 1 == hour);

  // From here on the time is fixed to the reference's own hour, so the test cannot fail when the
  // real hour changes. Its first second and its last, 3599 later, must both give the reference
  // hash.
  const std::uint64_t in_that_hour = reference->epoch_bucket * 3600;
  const auto at_start = commands::compute_blind_qor_id_at("alice.smith_01", in_that_hour);
  ASSERT_TRUE(at_start.has_value());
  EXPECT_EQ(at_start->blinded_hash, reference->blinded_hash);
  // Outer blanks and one leading @ are removed and capitals are lowered, which brings all three
  // spellings to "alice.smith_01".
  for (const std::string_view spelling : {"  @Alice.Smith_01 ", "ALICE.SMITH_01", "@alice.smith_01"}) {
    const auto blind = commands::compute_blind_qor_id_at(spelling, in_that_hour + 3599);
    ASSERT_TRUE(blind.has_value()) << spelling;
    EXPECT_EQ(blind->normalized_id, "alice.smith_01");
    EXPECT_EQ(blind->blinded_hash, reference->blinded_hash) << spelling;
    EXPECT_EQ(blind->epoch_bucket, reference->epoch_bucket);
  }
}

TEST(BlindQorId, ChangesAtTheNextFullHour) {
  // 7199 / 3600 is 1 in whole numbers and 7200 / 3600 is 2, so one second moves the id to the next
  // bucket.
  const auto last_second = commands::compute_blind_qor_id_at("bob", 7199);
  const auto next_hour = commands::compute_blind_qor_id_at("bob", 7200);
  ASSERT_TRUE(last_second.has_value() && next_hour.has_value());
  EXPECT_EQ(last_second->epoch_bucket, 1U);
  EXPECT_EQ(next_hour->epoch_bucket, 2U);
  EXPECT_NE(last_second->blinded_hash, next_hour->blinded_hash);
}

TEST(BlindQorId, DifferentIdsGiveDifferentBlindIds) {
  // Both calls use the same second, so the one differing letter is the only possible cause of a
  // different hash.
  const auto alice = commands::compute_blind_qor_id_at("alice", 3600);
  const auto alicf = commands::compute_blind_qor_id_at("alicf", 3600);
  ASSERT_TRUE(alice.has_value() && alicf.has_value());
  EXPECT_NE(alice->blinded_hash, alicf->blinded_hash);
}

TEST(BlindQorId, RefusesAnIdThatDoesNotNormalise) {
  // Only one @ is taken off, so "@@alice" still holds a forbidden one, and "ab" is too short. The
  // bytes C3 A5 are a letter outside ASCII, which is refused, not converted.
  for (const std::string_view raw : {"", "   ", "@", "@@alice", "ab", "a b", "\xC3\xA5lice", "alice!"}) {
    const auto blind = commands::compute_blind_qor_id(raw);
    ASSERT_FALSE(blind.has_value()) << raw;
    EXPECT_EQ(blind.error(), "invalid qor id format") << raw;
  }
  // The length limit lies between 64 and 65 characters. "---" shows that three characters suffice
  // and that no letter is needed.
  EXPECT_FALSE(commands::compute_blind_qor_id(std::string(65, 'a')).has_value());
  EXPECT_TRUE(commands::compute_blind_qor_id(std::string(64, 'a')).has_value());
  EXPECT_TRUE(commands::compute_blind_qor_id("---").has_value());
}

// ---- verify_qor_prekey_bundle -------------------------------------------------------------------------

using Scalar = std::array<std::uint8_t, 32>;

Scalar reduce_wide(const std::array<std::uint8_t, 64>& wide) {
  Scalar out{};
  // Takes 64 little-endian bytes modulo the group order, so a SHA-512 digest or a widened 32-byte
  // secret becomes a 32-byte scalar.
  crypto_core_ed25519_scalar_reduce(out.data(), wide.data());
  return out;
}

std::array<std::uint8_t, 64> sodium_sha512(std::initializer_list<std::span<const std::uint8_t>> parts) {
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  // The parts are hashed as one run of bytes, with no separators or lengths between them, so their
  // order must match the scheme.
  for (const auto part : parts) crypto_hash_sha512_update(&state, part.data(), part.size());
  std::array<std::uint8_t, 64> digest{};
  crypto_hash_sha512_final(&state, digest.data());
  return digest;
}

// An XEdDSA signer (Signal's XEdDSA paper) on libsodium's group, independent of the code under test.
struct XeddsaIdentity {
  Scalar montgomery_secret{};
  Scalar montgomery_public{};

  explicit XeddsaIdentity(std::uint8_t seed) {
    ensure_sodium();
    // Gives a fixed secret for each seed, with bytes wrapping at 256: seed 0x21 starts 0x21, 0x28,
    // 0x2f. The tests thus have the same identities in each run.
    for (std::size_t i = 0; i < montgomery_secret.size(); ++i)
      montgomery_secret[i] = static_cast<std::uint8_t>(seed + 7 * i);
    // Clamping clears the low three bits and the top bit and sets the second highest, here turning
    // 0x21 into 0x20. The Curve25519 call clamps on its own, but sign() uses the stored bytes
    // without clamping, so they must already be clamped for both to work with the same scalar.
    montgomery_secret[0] &= 0xf8;
    montgomery_secret[31] = static_cast<std::uint8_t>((montgomery_secret[31] & 0x7f) | 0x40);
    EXPECT_EQ(crypto_scalarmult_curve25519_base(montgomery_public.data(), montgomery_secret.data()), 0);
  }

  [[nodiscard]] std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const {
    std::array<std::uint8_t, 64> wide{};
    // The secret fills the low half and zeros the high half, so its little-endian value is
    // unchanged before the reduction.
    std::ranges::copy(montgomery_secret, wide.begin());
    Scalar a = reduce_wide(wide);
    Scalar edwards_public{};
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(edwards_public.data(), a.data()), 0);
    // A Montgomery public key carries no sign, so the verifier assumes sign bit 0 for the Edwards
    // point. If the point has the bit set, the scalar is negated; the negated point differs only
    // in that bit, so clearing it gives the matching encoding.
    if ((edwards_public[31] & 0x80) != 0) {
      const Scalar positive = a;
      crypto_core_ed25519_scalar_negate(a.data(), positive.data());
      edwards_public[31] &= 0x7f;
    }
    // The prefix is 2^256 - 2 in little-endian form, 0xfe followed by 31 bytes of 0xff. It keeps
    // the hash for the nonce apart from the challenge hash, which starts with a point.
    Scalar hash1_prefix{};
    hash1_prefix.fill(0xff);
    hash1_prefix[0] = 0xfe;
    // This is the scheme's 64-byte random input; a fixed value makes the signature repeatable for
    // the same key and message.
    const std::array<std::uint8_t, 64> z{};
    const Scalar r = reduce_wide(sodium_sha512({hash1_prefix, a, message, z}));
    Scalar big_r{};
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(big_r.data(), r.data()), 0);
    // The challenge must use the sign-adjusted public key, since that is the encoding a verifier
    // derives from the Montgomery key.
    const Scalar h = reduce_wide(sodium_sha512({big_r, edwards_public, message}));
    Scalar ha{};
    // Computes s = h * a + r modulo the group order; the signature is R in the first 32 bytes and
    // s in the last 32.
    crypto_core_ed25519_scalar_mul(ha.data(), h.data(), a.data());
    Scalar s{};
    crypto_core_ed25519_scalar_add(s.data(), ha.data(), r.data());
    std::array<std::uint8_t, 64> signature{};
    std::ranges::copy(big_r, signature.begin());
    std::ranges::copy(s, signature.begin() + 32);
    return signature;
  }
};

Bytes with_type_byte(std::uint8_t type, std::span<const std::uint8_t> key) {
  // The result is one byte longer than the key, with the type in front.
  Bytes out(key.size() + 1);
  out[0] = type;
  std::ranges::copy(key, out.begin() + 1);
  return out;
}

struct PreKeyFixture {
  XeddsaIdentity identity{0x21};
  XeddsaIdentity other_identity{0x55};
  // Only the public half is kept, because the bundle needs nothing else from this pair.
  Scalar signed_pre_key = XeddsaIdentity{0x33}.montgomery_public;
  Bytes encapsulation_key;

  PreKeyFixture() {
    // This pair is drawn at random, so the encapsulation key differs from run to run and expected
    // values must be taken from the fixture.
    auto key_pair = hybrid_kem::HybridKeyPair::generate();
    EXPECT_TRUE(key_pair.has_value());
    if (key_pair) encapsulation_key = key_pair->public_key().ml_kem_ek;
  }

  [[nodiscard]] prekey_verify::QorZelvarPreKeyBundleResponse bundle(std::uint64_t revision = 9) const {
    prekey_verify::QorZelvarPreKeyBundleResponse bundle;
    bundle.identity_public_key = peers_test::standard_b64(with_type_byte(0x05, identity.montgomery_public));
    bundle.signing_public_key = bundle.identity_public_key;
    bundle.key_revision = revision;
    // The signature covers the type byte together with the key. Signing the bare key would make
    // verification fail, and the same holds for the post-quantum key below.
    const Bytes spk = with_type_byte(0x05, signed_pre_key);
    bundle.signed_pre_key = {41, peers_test::standard_b64(spk), peers_test::standard_b64(identity.sign(spk))};
    const Bytes pq = with_type_byte(0x08, encapsulation_key);
    // The id is the largest 64-bit unsigned value, which would not survive a narrower integer or a
    // double on its way to the result.
    bundle.pq_pre_key = {18446744073709551615ULL, peers_test::standard_b64(pq),
                         peers_test::standard_b64(identity.sign(pq))};
    return bundle;
  }
};

const PreKeyFixture& pre_keys() {
  // Built on first use and shared by the tests in this process; it is const, so a test that needs
  // a damaged bundle changes its own copy.
  static const PreKeyFixture fixture;
  return fixture;
}

TEST(PreKeyBundleCommand, AVerifiedBundleGivesItsKeysWithoutTypeBytesItsIdsAndTheSafetyNumber) {
  const PreKeyFixture& keys = pre_keys();
  const auto verified = commands::verify_qor_prekey_bundle(keys.bundle(), std::nullopt, std::nullopt);
  ASSERT_TRUE(verified.has_value()) << verified.error();
  EXPECT_EQ(verified->identity_x25519_pk_b64url, peers_test::url_safe_b64(keys.identity.montgomery_public));
  EXPECT_EQ(verified->key_revision, 9U);
  EXPECT_EQ(verified->signed_pre_key_id, 41U);
  EXPECT_EQ(verified->pq_pre_key_id, 18446744073709551615ULL);
  EXPECT_EQ(verified->ml_kem_ek_b64url, peers_test::url_safe_b64(keys.encapsulation_key));
  EXPECT_EQ(verified->spk_x25519_pk_b64url, peers_test::url_safe_b64(keys.signed_pre_key));
  // The safety number hashes the label and the identity key without its type byte; 16 of the 32
  // digest bytes are kept, giving 32 hex digits.
  const auto safety = peers_test::openssl_sha256(
      {peers_test::bytes_of("Qor-Zelvar-v1-SafetyNumber:"), keys.identity.montgomery_public});
  EXPECT_EQ(verified->safety_fingerprint_hex, peers_test::hex_of(std::span(safety).first(16)));
}

TEST(PreKeyBundleCommand, APinOfTheSameIdentityAndAnEqualOrLowerRevisionPasses) {
  const PreKeyFixture& keys = pre_keys();
  // The blanks and the newline around the pinned key must be trimmed before it is decoded.
  const std::string pinned = "  " + peers_test::url_safe_b64(keys.identity.montgomery_public) + "\n";
  // The bundle has revision 9, so a pin of 9 is equal and 1 or 0 is older; only a pin above the
  // bundle's revision is a rollback.
  for (const std::uint64_t pinned_revision : {9ULL, 1ULL, 0ULL}) {
    const auto verified = commands::verify_qor_prekey_bundle(keys.bundle(), pinned, pinned_revision);
    EXPECT_TRUE(verified.has_value()) << pinned_revision << ": " << verified.error();
  }
}

struct PinFailureCase {
  // Also serves as the gtest name of the case, so it must be unique and made of letters, digits or
  // underscores.
  std::string name;
  std::optional<std::string> pinned_identity;  // "IDENTITY" / "OTHER" stand for the fixture's keys
  std::optional<std::uint64_t> pinned_revision;
  // Sends a default-constructed bundle, which shows that the pin's error is reported before the
  // bundle is examined.
  bool broken_bundle;
  std::string error;
};

class PreKeyPinFailure : public testing::TestWithParam<PinFailureCase> {};

TEST_P(PreKeyPinFailure, ReportsTheFirstFailingCheck) {
  const PreKeyFixture& keys = pre_keys();
  const PinFailureCase& c = GetParam();
  std::optional<std::string> pinned = c.pinned_identity;
  for (const auto& [placeholder, key] : {std::pair{std::string_view("IDENTITY"), &keys.identity},
                                         std::pair{std::string_view("OTHER"), &keys.other_identity}}) {
    // Only the placeholder at the start is replaced, so "IDENTITY=" becomes the real key followed
    // by a padding sign.
    if (pinned && pinned->starts_with(placeholder)) {
      pinned->replace(0, placeholder.size(), peers_test::url_safe_b64(key->montgomery_public));
    }
  }
  const auto bundle = c.broken_bundle ? prekey_verify::QorZelvarPreKeyBundleResponse{} : keys.bundle();
  // The view points into the local string, which lives until the call has returned.
  const auto verified = commands::verify_qor_prekey_bundle(
      bundle, pinned ? std::optional<std::string_view>(*pinned) : std::nullopt, c.pinned_revision);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(), c.error);
}

constexpr std::string_view kPinPairMessage =
    "pinned_identity_b64url and pinned_key_revision must both be set or omitted";
// 43 characters carry 258 bits, two more than the key needs; Q leaves those two at zero, as strict
// decoding demands.
const std::string kIdentityB64 = std::string(42, 'A') + "Q";  // 43 characters, 32 bytes

// The pair rule is checked first, then the decoding, then the length, then the bundle. "!" is
// symbol 33; 45 characters leave one over after groups of four, which cannot form a byte. 42
// characters decode to 31 bytes and 44 to 33, on either side of the required 32. A pinned 10
// against the bundle's 9 is the rollback.
INSTANTIATE_TEST_SUITE_P(
    Pins, PreKeyPinFailure,
    testing::Values(
        PinFailureCase{"RevisionWithoutIdentity", std::nullopt, 9, false, std::string(kPinPairMessage)},
        PinFailureCase{"RevisionWithoutIdentityBeforeTheBundle", std::nullopt, 9, true, std::string(kPinPairMessage)},
        PinFailureCase{"IdentityWithoutRevision", "IDENTITY", std::nullopt, true, std::string(kPinPairMessage)},
        PinFailureCase{"PaddedIdentity", "IDENTITY=", 9, false, "invalid pinned identity: Invalid padding"},
        PinFailureCase{"IdentityWithAForeignSymbol", "!" + kIdentityB64.substr(1), 9, false,
                       "invalid pinned identity: Invalid symbol 33, offset 0."},
        PinFailureCase{"IdentityWithALoneLastSymbol", kIdentityB64 + "AA", 9, false,
                       "invalid pinned identity: Invalid input length: 45"},
        PinFailureCase{"ShortIdentity", std::string(42, 'A'), 9, false, "pinned identity must be 32 bytes"},
        PinFailureCase{"LongIdentity", std::string(44, 'A'), 9, false, "pinned identity must be 32 bytes"},
        PinFailureCase{"IdentityBeforeTheBundle", std::string(42, 'A'), 9, true, "pinned identity must be 32 bytes"},
        PinFailureCase{"OtherIdentity", "OTHER", 9, false, "peer identity public key changed unexpectedly"},
        PinFailureCase{"HigherPinnedRevision", "IDENTITY", 10, false, "prekey revision rollback detected"}),
    [](const testing::TestParamInfo<PinFailureCase>& info) { return info.param.name; });

TEST(PreKeyBundleCommand, LibraryFailuresPassThroughAsTheirMessages) {
  const PreKeyFixture& keys = pre_keys();
  auto forged = keys.bundle();
  // Both signatures were made by the right identity, but each now stands beside the other key, so
  // the failure must come from the signed content.
  std::swap(forged.signed_pre_key.signature, forged.pq_pre_key.signature);
  const auto verified = commands::verify_qor_prekey_bundle(forged, std::nullopt, std::nullopt);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(), "prekey xeddsa signature verification failed");

  // Revision 0 is refused even with nothing pinned, although both signatures are valid; they do
  // not cover the revision.
  const auto rolled_back = commands::verify_qor_prekey_bundle(keys.bundle(0), std::nullopt, std::nullopt);
  ASSERT_FALSE(rolled_back.has_value());
  EXPECT_EQ(rolled_back.error(), "prekey revision rollback detected");
}

}  // namespace
