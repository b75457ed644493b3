/*
 * Seals payloads with the link commands, feeds the returned wire text or envelope JSON, key
 * fragment and shard back into the unseal commands, and compares what comes out with what went in.
 * Refusals are checked by exact message text, often with several bad inputs at once, so the order
 * of the checks is pinned too. Hashes are recomputed with OpenSSL and envelopes are reparsed with
 * the envelope library, rather than taken from the command results. The UnsealV2 tests share one
 * link sealed before the first of them runs; tests outside that fixture make their own inputs. The
 * closing tests send JSON through the command bridge.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge_call.hpp"
#include "qor_zelvar_crypto/envelope.hpp"
#include "qor_zelvar_crypto/envelope/bundle.hpp"
#include "qor_zelvar_crypto/envelope/envelope_v1.hpp"
#include "qor_zelvar_crypto/envelope/seal_v2.hpp"
#include "qor_zelvar_crypto/envelope/wire_v2.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_native/commands/link.hpp"
#include "qor_zelvar_native/local.hpp"
#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/json_value.hpp"
#include "qor_zelvar_platform/random_testing.hpp"
#include "qor_zelvar_platform/secret.hpp"

namespace {

namespace commands = qor_zelvar_native::commands;
namespace envelope = qor_zelvar_crypto::envelope;
namespace hybrid_kem = qor_zelvar_crypto::hybrid_kem;
namespace base64 = qor_zelvar_platform::base64;
using qor_zelvar_native::SealV2OneTimeRequest;

// These texts are compared byte for byte with what the commands return, so rewording a message in
// the commands means changing it here too. The two seal commands refuse the same lifetimes with
// different texts: this one belongs to seal_v2_one_time_link, the next to
// seal_one_time_link_payload.
constexpr std::string_view kTtlText = "時限消滅（有効期限）は必須であり、1分（60秒）〜7日間の範囲で設定してください";
constexpr std::string_view kDroskTtlText = "drosk ttl outside permitted bounds [60s, 604800s]";
// One text stands for a wrong shard, a wrong key fragment, and a wrong or missing PIN, so the
// message alone does not tell the caller which secret was at fault.
constexpr std::string_view kAeadFailed = "aead authentication failed";
constexpr std::string_view kEntropyFailed = "csprng entropy source failed";
constexpr std::string_view kBadFragment = "invalid encapsulation key length or encoding";
constexpr std::string_view kShardRequired = "ephemeral server key shard required for split-key unsealing";
// Written without a trailing slash, because the expected share URLs below append "/#id=" to it
// themselves.
constexpr std::string_view kWebOrigin = "https://relay.example";
constexpr std::string_view kPin = "4829";
constexpr std::string_view kDuressPin = "7613";

// The span borrows the text's storage, so the text must outlive it. A literal passed through
// string_view stops at its first NUL byte; payloads with embedded NULs need an explicit length.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string b64(std::span<const std::uint8_t> bytes) {
  return base64::encode(bytes, base64::Variant::Standard);
}
std::string b64(std::string_view text) {
  return b64(bytes_of(text));
}

// EXPECT is used instead of ASSERT because ASSERT needs a function that returns void. On bad input
// the test is marked as failed and goes on with an empty vector.
std::vector<std::uint8_t> unb64(std::string_view text) {
  auto decoded = base64::decode(text, base64::Variant::Standard);
  EXPECT_TRUE(decoded.has_value()) << text;
  return decoded.value_or(std::vector<std::uint8_t>{});
}

// SHA-256 straight from OpenSSL, as lower-case hex: a check that does not go through the code under test.
std::string openssl_sha256_hex(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> data = {}) {
  // The two spans are fed one after the other into a single digest, which equals hashing their
  // concatenation. Callers can therefore pass a label and its data without joining them first.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  EVP_DigestUpdate(context, prefix.data(), prefix.size());
  EVP_DigestUpdate(context, data.data(), data.size());
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // SHA-256 sets length to 32, so the result has 64 digits. The high half of a byte comes first:
  // 0x4f gives '4' and then 'f'.
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0f];
  }
  return hex;
}

// The verifier of an unseal proof: SHA-256 over the label and the proof's 32 bytes.
std::string verifier_of(std::string_view proof_hex) {
  std::vector<std::uint8_t> proof;
  // Two digits make one byte, so "0f10" becomes 15 and 16. The i + 1 bound drops an odd last
  // digit, and std::stoi throws when a pair does not start with a number.
  for (std::size_t i = 0; i + 1 < proof_hex.size(); i += 2) {
    proof.push_back(static_cast<std::uint8_t>(std::stoi(std::string(proof_hex.substr(i, 2)), nullptr, 16)));
  }
  return openssl_sha256_hex(bytes_of("Qor-Zelvar-v2-Verifier:"), proof);
}

// Upper-case digits are refused on purpose: the commands are expected to emit lower case, and the
// length is counted in digits, which is twice the number of bytes.
bool is_lower_hex(std::string_view text, std::size_t digits) {
  return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Gives a request that is valid apart from what a test changes: one hour lies within the permitted
// lifetime, and the fields not set here keep the struct's defaults. The payload is taken as base64
// text and is not encoded here, so that tests can pass malformed text.
SealV2OneTimeRequest link_request(std::string payload_b64, std::uint64_t ttl_secs = 3600) {
  SealV2OneTimeRequest req;
  req.payload_bytes_b64 = std::move(payload_b64);
  req.mime_type = "text/plain";
  req.ttl_secs = ttl_secs;
  req.receiver_origin = std::string(kWebOrigin);
  return req;
}

// Reads the envelope with the library's own parser, so that tests can compare the fields on the
// wire with those the command reported. A parse failure marks the test as failed and yields a
// default envelope.
envelope::ZelvarEnvelopeV2 parse_wire(std::string_view wire_b64) {
  const std::vector<std::uint8_t> wire = unb64(wire_b64);
  auto parsed = envelope::ZelvarEnvelopeV2::from_wire_bytes(wire);
  EXPECT_TRUE(parsed.has_value());
  return parsed.value_or(envelope::ZelvarEnvelopeV2{});
}

std::string text_of(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

// ---- The clock rule ---------------------------------------------------------------------------------

TEST(ClockRule, CountsWholeSecondsSince1970) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(qor_zelvar_native::unix_secs_at(epoch), 0u);
  // Fractions are cut off, not rounded: 1999 ms is 1 second, although 2 would be nearer.
  EXPECT_EQ(qor_zelvar_native::unix_secs_at(epoch + milliseconds(1999)), 1u);
  // Midnight UTC at the start of 2 December 2024 is 1'733'097'600; 40 minutes add 2'400, which
  // gives 1'733'100'000. The next test expects the same instant as the fallback value.
  const system_clock::time_point reference = sys_days{year{2024} / December / 2} + hours(0) + minutes(40);
  EXPECT_EQ(qor_zelvar_native::unix_secs_at(reference), 1'733'100'000u);
}

TEST(ClockRule, ReadingBefore1970GivesTheFixedInstant) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  // One nanosecond before the epoch is the telling case: truncating it to whole seconds would give
  // 0 and look like a valid reading. It must count as before 1970 and give the fallback, just as
  // 30 years before does.
  for (const auto reading : {epoch - nanoseconds(1), epoch - seconds(1), epoch - hours(24 * 365 * 30)}) {
    EXPECT_EQ(qor_zelvar_native::unix_secs_at(reading), 1'733'100'000u);
  }
}

// The reading is bracketed by two others because the second may tick over between the calls;
// comparing with a single reading would fail now and then.
TEST(ClockRule, CurrentTimeFollowsTheSystemClock) {
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  const std::uint64_t now = qor_zelvar_native::current_unix_secs();
  const auto after = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// ---- The share URL rule -----------------------------------------------------------------------------

struct ShareUrlCase {
  // The origin is raw input, blanks and trailing slashes included. The suffix is appended after
  // the key fragment exactly as given, and an empty one adds nothing.
  std::string_view origin;
  std::string_view suffix;
  std::string_view expected;
};

class ShareUrlRule : public ::testing::TestWithParam<ShareUrlCase> {};

// The id and key are fixed short texts, so a case differs only in origin and suffix. "DK-_" holds
// both symbols that are special to URL-safe base64 and shows that they are not percent-encoded.
TEST_P(ShareUrlRule, BuildsTheLinkFromTheOrigin) {
  const ShareUrlCase& c = GetParam();
  EXPECT_EQ(qor_zelvar_native::build_share_url(c.origin, "00ff", "DK-_", c.suffix), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Origins, ShareUrlRule,
    ::testing::Values(
        ShareUrlCase{"https://relay.example", "", "https://relay.example/#id=00ff&dk=DK-_"},
        ShareUrlCase{"https://relay.example/", "", "https://relay.example/#id=00ff&dk=DK-_"},
        ShareUrlCase{"https://relay.example///", "", "https://relay.example/#id=00ff&dk=DK-_"},
        ShareUrlCase{" \t\u3000https://relay.example/\u2029 ", "", "https://relay.example/#id=00ff&dk=DK-_"},
        ShareUrlCase{"", "", "qorzelvar://unseal#id=00ff&dk=DK-_"},
        ShareUrlCase{" \u00a0\n ", "", "qorzelvar://unseal#id=00ff&dk=DK-_"},
        ShareUrlCase{"///", "", "qorzelvar://unseal#id=00ff&dk=DK-_"},
        ShareUrlCase{"qorzelvar://unseal/", "", "qorzelvar://unseal#id=00ff&dk=DK-_"},
        ShareUrlCase{"qorzelvar://open", "", "qorzelvar://open#id=00ff&dk=DK-_"},
        ShareUrlCase{"QORZELVAR://unseal", "", "QORZELVAR://unseal/#id=00ff&dk=DK-_"},
        // Every trailing "/" goes, so the bare scheme no longer has 12 bytes.
        ShareUrlCase{"qorzelvar://", "", "qorzelvar:/#id=00ff&dk=DK-_"},
        ShareUrlCase{"qorzelvar://unseal", "&ps=AAAA", "qorzelvar://unseal#id=00ff&dk=DK-_&ps=AAAA"},
        ShareUrlCase{"http://localhost:5173/", "&ps=AAAA", "http://localhost:5173/#id=00ff&dk=DK-_&ps=AAAA"}));

// ---- seal_v2_one_time_link ----------------------------------------------------------------------------

class LinkTtlRefused : public ::testing::TestWithParam<std::uint64_t> {};

// The payload is malformed as well, so getting the lifetime message proves that the range is
// checked first. Swapping the two checks would return the base64 error here.
TEST_P(LinkTtlRefused, BeforeThePayloadIsRead) {
  const auto sealed = commands::seal_v2_one_time_link(link_request("not base64 %%%", GetParam()));
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error(), kTtlText);
}

// Seven days are 7 * 86'400 = 604'800 seconds, so 59 and 604'801 sit just outside the range. The
// largest 64-bit value guards against checking only the sum: now + max wraps round to now - 1.
INSTANTIATE_TEST_SUITE_P(OutsideOneMinuteToSevenDays, LinkTtlRefused,
                         ::testing::Values(0u, 59u, 604'801u, std::numeric_limits<std::uint64_t>::max()));

class LinkTtlAccepted : public ::testing::TestWithParam<std::uint64_t> {};

// The command reads the clock itself, so the expected expiry is an interval from before + ttl to
// after + ttl. The envelope on the wire must hold the same instant as the result, since the unseal
// enforces the envelope's copy.
TEST_P(LinkTtlAccepted, ExpiresExactlyTtlAfterNow) {
  const std::uint64_t before = qor_zelvar_native::current_unix_secs();
  const auto sealed = commands::seal_v2_one_time_link(link_request(b64("memo"), GetParam()));
  const std::uint64_t after = qor_zelvar_native::current_unix_secs();
  // GoogleTest evaluates the streamed message only when the assertion fails, so error() is not
  // called on a result that holds a value. The same pattern is used throughout.
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_GE(sealed->expires_at_unix, before + GetParam());
  EXPECT_LE(sealed->expires_at_unix, after + GetParam());
  EXPECT_EQ(parse_wire(sealed->wire_bytes_b64).expires_at_unix, sealed->expires_at_unix);
}

// Both limits are inclusive: exactly 60 seconds and exactly 604'800 seconds must seal.
INSTANTIATE_TEST_SUITE_P(BothEnds, LinkTtlAccepted, ::testing::Values(60u, 604'800u));

class PayloadTextRefused : public ::testing::TestWithParam<std::string_view> {};

// The lifetime is a valid 3600 in both calls, so the payload is the first thing that can be
// refused. Both commands must give the same text, whatever is wrong with the encoding.
TEST_P(PayloadTextRefused, AsInvalidBase64ByBothSealCommands) {
  const auto v2 = commands::seal_v2_one_time_link(link_request(std::string(GetParam())));
  ASSERT_FALSE(v2.has_value());
  EXPECT_EQ(v2.error(), "invalid base64 payload");
  const auto v1 = commands::seal_one_time_link_payload(GetParam(), "text/plain", std::nullopt, 3600, "", std::nullopt,
                                                       std::nullopt);
  ASSERT_FALSE(v1.has_value());
  EXPECT_EQ(v1.error(), "invalid base64 payload");
}

// The decoder must be strict, not merely tolerant. In "YR==" the symbol R is 17, or 010001, and a
// one-byte result discards its low four bits; they are 0001 instead of 0000, so the text is not
// the canonical spelling and is refused.
INSTANTIATE_TEST_SUITE_P(NotCanonicalStandardBase64, PayloadTextRefused,
                         ::testing::Values("YQ",           // padding missing
                                           "YR==",         // non-zero discarded bits
                                           "Y===",         // one symbol in the last group
                                           "YQ==YQ==",     // padding inside the text
                                           "-_8=",         // URL-safe alphabet
                                           "aGVs bG8=",    // blank inside the text
                                           "aGVsbG8=="));  // too much padding

TEST(SealV2OneTimeLink, OpensWithTheLinkAndTheServerShard) {
  // The blanks around the base64 text are trimmed before decoding, while those put around the MIME
  // type on the next line must survive unchanged to the unsealed result.
  SealV2OneTimeRequest req = link_request(" \n" + b64("the quarterly numbers") + "\t ");
  req.mime_type = " text/plain ";
  req.file_name = "numbers.txt";
  const std::uint64_t before = qor_zelvar_native::current_unix_secs();
  const auto sealed = commands::seal_v2_one_time_link(req);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();

  const std::vector<std::uint8_t> wire = unb64(sealed->wire_bytes_b64);
  EXPECT_EQ(sealed->ciphertext_bytes, wire.size());
  // The size and the hash both cover the decoded wire bytes, not the base64 text that carries
  // them.
  EXPECT_EQ(sealed->ciphertext_sha256_hex, openssl_sha256_hex(wire));
  // 32 digits are a 16-byte id. The shard, verifiers and burn token checked below have 64 digits,
  // or 32 bytes.
  EXPECT_TRUE(is_lower_hex(sealed->envelope_id_hex, 32));
  EXPECT_EQ(sealed->dk_fragment.size(), 128u);
  EXPECT_EQ(sealed->share_url,
            std::string(kWebOrigin) + "/#id=" + sealed->envelope_id_hex + "&dk=" + sealed->dk_fragment);
  ASSERT_TRUE(sealed->server_shard_ks_hex.has_value());
  EXPECT_TRUE(is_lower_hex(*sealed->server_shard_ks_hex, 64));
  // The duress verifier is filled in with a well-formed value even though no duress PIN was given;
  // the duress_pin_configured flag is what tells the two situations apart.
  for (const std::string* verifier : {&sealed->unseal_verifier_hex, &sealed->duress_verifier_hex,
                                      &sealed->panic_burn_token_hex, &sealed->panic_verifier_hex}) {
    EXPECT_TRUE(is_lower_hex(*verifier, 64)) << *verifier;
  }
  // The hash runs over the 64 hex characters of the burn token as text, not over the 32 bytes they
  // stand for. This differs from verifier_of, which decodes the proof first.
  EXPECT_EQ(sealed->panic_verifier_hex,
            openssl_sha256_hex(bytes_of("Qor-Zelvar-v2-PanicVerifier:"), bytes_of(sealed->panic_burn_token_hex)));
  EXPECT_FALSE(sealed->pin_protected);
  EXPECT_FALSE(sealed->duress_pin_configured);
  EXPECT_TRUE(sealed->burn_on_receive);
  EXPECT_FALSE(sealed->view_only_no_save);
  EXPECT_TRUE(sealed->zeroize_enforced);
  EXPECT_EQ(sealed->chunk_count, 1u);

  const envelope::ZelvarEnvelopeV2 parsed = parse_wire(sealed->wire_bytes_b64);
  // The properties are read back from the wire itself, because a result could report flags that
  // were not written into the envelope. No PIN was given, so no salt may be present either.
  EXPECT_EQ(parsed.mode_id, 3);
  EXPECT_TRUE(parsed.requires_server_shard);
  EXPECT_TRUE(parsed.burn_on_receive);
  EXPECT_FALSE(parsed.view_only_no_save);
  EXPECT_FALSE(parsed.pin_salt.has_value());
  EXPECT_EQ(envelope::hex_encode_bytes(parsed.envelope_id), sealed->envelope_id_hex);

  // The receiver needs two separate pieces besides the wire: the key fragment, which is in the
  // share URL, and the server shard, which is returned on its own and does not appear in the URL
  // checked above.
  const auto opened = commands::unseal_v2_payload(sealed->wire_bytes_b64, true, sealed->dk_fragment, std::nullopt,
                                                  sealed->server_shard_ks_hex);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload_bytes_b64, b64("the quarterly numbers"));
  EXPECT_EQ(opened->mime_type, " text/plain ");
  EXPECT_EQ(opened->file_name, "numbers.txt");
  // Version 2 rounds the send time down to the minute: 1'733'100'059 would come back as
  // 1'733'100'000. Integer division followed by multiplication does the same here.
  EXPECT_EQ(opened->sent_at_unix, before / 60 * 60);
  EXPECT_TRUE(opened->sha256_verified);
  // Compression is on by default, yet this 21-byte payload is stored as it is; the long text in a
  // later test does get compressed.
  EXPECT_FALSE(opened->was_compressed);
  EXPECT_TRUE(opened->burn_on_receive);
  EXPECT_FALSE(opened->view_only_no_save);
  EXPECT_EQ(opened->expires_at_unix, sealed->expires_at_unix);
  EXPECT_TRUE(opened->bundled_files.empty());
  EXPECT_TRUE(opened->zeroize_enforced);

  // Without a PIN the receiver's proof is the one whose verifier the sender registered.
  const auto proof = commands::derive_unseal_proof_v2(sealed->dk_fragment, std::nullopt, std::nullopt);
  ASSERT_TRUE(proof.has_value()) << proof.error();
  EXPECT_TRUE(is_lower_hex(*proof, 64));
  EXPECT_EQ(verifier_of(*proof), sealed->unseal_verifier_hex);
}

// Both flags are set opposite to the values the previous test sees by default, so a flag lost on
// the way would show. The empty payload also checks that zero bytes can be sealed and that a
// missing file name stays absent rather than becoming an empty string.
TEST(SealV2OneTimeLink, CarriesTheGivenFlagsIntoEnvelopeAndUnseal) {
  SealV2OneTimeRequest req = link_request("");
  req.burn_on_receive = false;
  req.view_only_no_save = true;
  const auto sealed = commands::seal_v2_one_time_link(req);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_FALSE(sealed->burn_on_receive);
  EXPECT_TRUE(sealed->view_only_no_save);
  const envelope::ZelvarEnvelopeV2 parsed = parse_wire(sealed->wire_bytes_b64);
  EXPECT_FALSE(parsed.burn_on_receive);
  EXPECT_TRUE(parsed.view_only_no_save);

  const auto opened = commands::unseal_v2_payload(sealed->wire_bytes_b64, true, sealed->dk_fragment, std::nullopt,
                                                  sealed->server_shard_ks_hex);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload_bytes_b64, "");
  EXPECT_EQ(opened->file_name, std::nullopt);
  EXPECT_FALSE(opened->burn_on_receive);
  EXPECT_TRUE(opened->view_only_no_save);
}

TEST(SealV2OneTimeLink, CompressesByDefaultAndNotWhenAskedNot) {
  // The line has 33 bytes, so the loop stops after 6'061 of them, at 200'013 bytes. The repetition
  // makes sure that compression pays off.
  std::string text;
  while (text.size() < 200'000) text += "line of a very repetitive report\n";
  SealV2OneTimeRequest req = link_request(b64(text));
  req.file_name = "report.txt";

  const auto compressed = commands::seal_v2_one_time_link(req);
  ASSERT_TRUE(compressed.has_value()) << compressed.error();
  EXPECT_TRUE(compressed->compressed);
  EXPECT_EQ(compressed->original_bytes, text.size());
  // Requires a saving of more than 5 percent without using fractions: for 200'013 bytes the body
  // may have at most 190'012.
  EXPECT_LT(compressed->compressed_body_bytes * 100, compressed->original_bytes * 95);
  const auto opened = commands::unseal_v2_payload(compressed->wire_bytes_b64, true, compressed->dk_fragment,
                                                  std::nullopt, compressed->server_shard_ks_hex);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(opened->was_compressed);
  EXPECT_EQ(opened->payload_bytes_b64, req.payload_bytes_b64);

  // Only this flag changes, so the difference in size between the two envelopes comes from
  // compression. Without it the body has exactly the payload's length, with no framing counted in.
  req.compress_offline = false;
  const auto plain = commands::seal_v2_one_time_link(req);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_FALSE(plain->compressed);
  EXPECT_EQ(plain->compressed_body_bytes, text.size());
  EXPECT_GT(plain->ciphertext_bytes, compressed->ciphertext_bytes);
}

// The file name is read from the unsealed payload, since that is what the receiver gets to see. An
// unset option keeps the name; true replaces the stem with a fixed one and keeps the extension in
// lower case, so ".PDF" becomes ".pdf".
TEST(SealV2OneTimeLink, AnonymisesTheFileNameOnlyWhenAsked) {
  SealV2OneTimeRequest req = link_request(b64("%PDF-1.7"));
  req.file_name = "Quarterly Report.PDF";
  for (const auto& [anonymize, expected] : {std::pair{std::optional<bool>{}, "Quarterly Report.PDF"},
                                            std::pair{std::optional<bool>{true}, "zelvar-document.pdf"}}) {
    req.anonymize_filename = anonymize;
    const auto sealed = commands::seal_v2_one_time_link(req);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    const auto opened = commands::unseal_v2_payload(sealed->wire_bytes_b64, true, sealed->dk_fragment, std::nullopt,
                                                    sealed->server_shard_ks_hex);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->file_name, expected);
  }
}

TEST(SealV2OneTimeLink, PinSaltTravelsInTheLinkAndGuardsTheEnvelope) {
  SealV2OneTimeRequest req = link_request(b64("pin protected"));
  // Both PINs are set in one request: the first guards the payload, the second only yields a
  // verifier of its own. The checks below show that the duress PIN does not open the envelope.
  req.pin = std::string(kPin);
  req.duress_pin = std::string(kDuressPin);
  const auto sealed = commands::seal_v2_one_time_link(req);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_TRUE(sealed->pin_protected);
  EXPECT_TRUE(sealed->duress_pin_configured);

  const envelope::ZelvarEnvelopeV2 parsed = parse_wire(sealed->wire_bytes_b64);
  ASSERT_TRUE(parsed.pin_salt.has_value());
  // The salt is 16 bytes, or 128 bits; at 6 bits a symbol that takes 22 symbols without padding.
  // The URL-safe alphabet lets it stand in the link fragment unescaped.
  const std::string salt_text = base64::encode(*parsed.pin_salt, base64::Variant::UrlSafeNoPad);
  ASSERT_EQ(salt_text.size(), 22u);
  EXPECT_EQ(sealed->share_url, std::string(kWebOrigin) + "/#id=" + sealed->envelope_id_hex +
                                   "&dk=" + sealed->dk_fragment + "&ps=" + salt_text);

  // The PIN with blanks around it opens (the unseal trims it); none or a wrong one does not.
  const auto opened = commands::unseal_v2_payload(sealed->wire_bytes_b64, true, sealed->dk_fragment, "  4829 \t",
                                                  sealed->server_shard_ks_hex);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload_bytes_b64, b64("pin protected"));
  // A missing PIN and the duress PIN are refused with the same text, so the answer does not reveal
  // that a duress PIN was tried.
  for (const std::optional<std::string_view> pin : {std::optional<std::string_view>{}, std::optional{kDuressPin}}) {
    const auto refused = commands::unseal_v2_payload(sealed->wire_bytes_b64, true, sealed->dk_fragment, pin,
                                                     sealed->server_shard_ks_hex);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kAeadFailed);
  }

  // The receiver's proofs match the verifiers that the sender registered.
  const auto real = commands::derive_unseal_proof_v2(sealed->dk_fragment, "  " + salt_text + "\n", kPin);
  ASSERT_TRUE(real.has_value()) << real.error();
  EXPECT_EQ(verifier_of(*real), sealed->unseal_verifier_hex);
  const auto duress = commands::derive_unseal_proof_v2(sealed->dk_fragment, salt_text, kDuressPin);
  ASSERT_TRUE(duress.has_value()) << duress.error();
  EXPECT_EQ(verifier_of(*duress), sealed->duress_verifier_hex);
}

struct PinCase {
  // An absent value leaves the request's field untouched, which is not the same as setting it to
  // an empty string.
  std::optional<std::string_view> pin;
  std::optional<std::string_view> duress_pin;
  std::string_view error;
};

class LinkPinRefused : public ::testing::TestWithParam<PinCase> {};

// Payload and lifetime are valid, so the PIN rules alone decide. The command passes the sealing
// library's text on without wrapping it.
TEST_P(LinkPinRefused, WithTheSealingLibrarysMessage) {
  SealV2OneTimeRequest req = link_request(b64("x"));
  if (GetParam().pin) req.pin = std::string(*GetParam().pin);
  if (GetParam().duress_pin) req.duress_pin = std::string(*GetParam().duress_pin);
  const auto sealed = commands::seal_v2_one_time_link(req);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error(), GetParam().error);
}

// In the first case the strings differ but the trimmed PINs are equal, so comparing the raw texts
// would let it through. The last case shows that a duress PIN needs a real PIN beside it.
INSTANTIATE_TEST_SUITE_P(
    PinRules, LinkPinRefused,
    ::testing::Values(PinCase{"4829", " 4829 ", "invalid rendezvous code format"},     // equal after trimming
                      PinCase{"482", std::nullopt, "invalid rendezvous code format"},  // too short
                      PinCase{std::nullopt, "4829", "aead authentication failed"}));   // duress PIN alone

// Each random draw of key generation and sealing in turn fails; every one surfaces as the entropy text.
template <class Seal>
void expect_every_failed_draw_reported(Seal seal) {
  bool reached_the_end = false;
  // Draws are counted from 0. If sealing makes three draws, rounds 0, 1 and 2 must fail and round
  // 3 must succeed, which ends the loop. The limit of 64 stops a seal that would never run
  // through.
  for (std::size_t failing = 0; failing < 64 && !reached_the_end; ++failing) {
    const qor_zelvar_platform::random::testing::ScopedRandomFailure failure(failing, false);
    const auto sealed = seal();
    // The armed draw was not reached: with failing at 3, a count of 3 means that only draws 0 to 2
    // took place. Nothing was made to fail, so the seal has to succeed.
    if (failure.draws_seen() <= failing) {
      reached_the_end = true;
      EXPECT_TRUE(sealed.has_value()) << sealed.error();
    } else {
      ASSERT_FALSE(sealed.has_value()) << "draw " << failing;
      EXPECT_EQ(sealed.error(), kEntropyFailed) << "draw " << failing;
    }
  }
  // Guards against a loop that ends at its limit; without this, a seal with 64 or more draws would
  // pass with its later draws untested.
  EXPECT_TRUE(reached_the_end);
}

// The request is built anew inside the lambda, so each round starts from the same input and only
// the failing draw differs.
TEST(SealV2OneTimeLink, ReportsAFailingRandomSource) {
  expect_every_failed_draw_reported([] { return commands::seal_v2_one_time_link(link_request(b64("x"))); });
}

// ---- unseal_v2_payload --------------------------------------------------------------------------------

class UnsealV2 : public ::testing::Test {
 protected:
  // Runs once before the first test of the fixture, so they all unseal the same link. That works
  // because the tests only read it; one that changed the link would affect those after it.
  static void SetUpTestSuite() {
    auto sealed = commands::seal_v2_one_time_link(link_request(b64("shard guarded")));
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    link_ = std::move(*sealed);
  }
  static void TearDownTestSuite() { link_.reset(); }
  // Valid only between suite setup and teardown, while link_ holds a value. The const reference
  // keeps tests from altering the shared link.
  static const qor_zelvar_native::SealedV2LinkDto& link() { return *link_; }

 private:
  static inline std::optional<qor_zelvar_native::SealedV2LinkDto> link_;
};

// Wire text, PIN and shard are all malformed as well, so the fragment must be checked first, on
// the binary path and on the JSON path alike.
TEST_F(UnsealV2, ReportsABadKeyFragmentBeforeAnythingElse) {
  for (const bool binary : {true, false}) {
    const auto opened = commands::unseal_v2_payload("%%% not base64", binary, "not a fragment", "1", "zz");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), kBadFragment);
  }
}

// The fragment is good and the shard is bad, which fixes the second step of the order: after the
// fragment comes the wire text, and only then the shard.
TEST_F(UnsealV2, RefusesWireTextThatIsNotBase64BeforeTheShard) {
  for (const std::string_view wire : {"%%%", "YQ", "YR==", "QORZ=="}) {
    const auto opened = commands::unseal_v2_payload(wire, true, link().dk_fragment, std::nullopt, "zz");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "invalid binary wire base64") << wire;
  }
}

// The text is valid base64, so decoding succeeds and it is the envelope parser that refuses. Its
// message differs from the encoding error above.
TEST_F(UnsealV2, RefusesBytesThatAreNoWireEnvelope) {
  const auto opened = commands::unseal_v2_payload(b64("definitely not an envelope"), true, link().dk_fragment,
                                                  std::nullopt, link().server_shard_ks_hex);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "malformed binary wire v2 envelope");
}

struct ShardCase {
  // The shard is an owning string because several cases are built by concatenation; a string_view
  // to such a temporary would dangle once the table is set up. The errors refer to literals and
  // constants and can stay views.
  std::string name;
  std::optional<std::string> shard_hex;
  std::optional<std::string_view> error;  // none: opens
};

std::string upper(std::string text) {
  // std::toupper is undefined for negative values other than EOF, and char may be signed, hence
  // the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(UnsealV2, ReadsTheServerShardText) {
  const std::string shard = *link().server_shard_ks_hex;
  std::string wrong_shard = shard;
  // Changes the first digit to one that is certain to differ, whatever the random shard starts
  // with. The result is still 64 valid digits, so it passes the form check and fails only at
  // decryption.
  wrong_shard[0] = wrong_shard[0] == '0' ? '1' : '0';
  // Three levels are kept apart: absent or blank counts as no shard, the wrong form is a hex
  // error, and the right form with the wrong value fails authentication. The non-hex digit and the
  // inner blank keep the length at 64 (63 + 1 and 32 + 1 + 31), so a length check alone would not
  // catch them.
  const std::vector<ShardCase> cases = {
      {"exact", shard, std::nullopt},
      {"surrounded by blanks", " \t" + shard + "\u3000\n", std::nullopt},
      {"upper case", upper(shard), std::nullopt},
      {"63 digits", shard.substr(1), "invalid server shard hex"},
      {"65 digits", shard + "0", "invalid server shard hex"},
      {"a non-hex digit", shard.substr(1) + "g", "invalid server shard hex"},
      {"a blank inside", shard.substr(0, 32) + " " + shard.substr(33), "invalid server shard hex"},
      {"absent", std::nullopt, kShardRequired},
      {"blank", " \t ", kShardRequired},
      {"another shard", wrong_shard, kAeadFailed},
  };
  for (const ShardCase& c : cases) {
    std::optional<std::string_view> shard_view;
    // The view points into the case's own string, which lives in the table for the whole loop.
    if (c.shard_hex) shard_view = *c.shard_hex;
    const auto opened =
        commands::unseal_v2_payload(link().wire_bytes_b64, true, link().dk_fragment, std::nullopt, shard_view);
    if (c.error) {
      ASSERT_FALSE(opened.has_value()) << c.name;
      EXPECT_EQ(opened.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error();
      EXPECT_EQ(opened->payload_bytes_b64, b64("shard guarded")) << c.name;
    }
  }
}

TEST_F(UnsealV2, AcceptsTheWireTextWithBlanksAround) {
  const auto opened = commands::unseal_v2_payload("\n " + link().wire_bytes_b64 + " \u2028", true, link().dk_fragment,
                                                  std::nullopt, link().server_shard_ks_hex);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload_bytes_b64, b64("shard guarded"));
}

// The fragment comes from a real key pair and is therefore well formed; it gets past the form
// check and is found out only when decryption fails.
TEST_F(UnsealV2, RefusesAnotherKeyFragment) {
  const auto other = hybrid_kem::HybridKeyPair::generate();
  ASSERT_TRUE(other.has_value());
  const auto opened = commands::unseal_v2_payload(link().wire_bytes_b64, true, other->to_fragment_dk(), std::nullopt,
                                                  link().server_shard_ks_hex);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), kAeadFailed);
}

// An envelope sealed directly with the library, for policies the command itself never writes.
std::string wire_sealed_with_policy(const hybrid_kem::HybridKeyPair& key_pair, const envelope::SealPolicyV2& policy,
                                    std::string_view payload) {
  // The caller passes the key pair in, so it can derive the matching fragment and open the result.
  // A failed seal marks the test as failed and returns an empty string, which the unseal command
  // would then be given.
  envelope::PayloadMetadata metadata;
  metadata.mime_type = "text/plain";
  metadata.sent_at_unix = 1'700'000'000;
  auto report = envelope::seal_v2_binary_with_report(key_pair, 3, metadata, bytes_of(payload), policy, std::nullopt,
                                                     std::nullopt, false, false);
  EXPECT_TRUE(report.has_value());
  return report ? b64(report->wire_bytes) : std::string();
}

TEST(UnsealV2Expiry, EnforcesTheEnvelopesExpiryAgainstNow) {
  const auto key_pair = hybrid_kem::HybridKeyPair::generate();
  ASSERT_TRUE(key_pair.has_value());
  const std::string fragment = key_pair->to_fragment_dk();
  const std::uint64_t now = qor_zelvar_native::current_unix_secs();

  // An expiry one second in the past is enough to be refused. The fragment is the right one and
  // this policy needs no shard, so expiry is the only obstacle.
  const std::string expired = wire_sealed_with_policy(*key_pair, {.expires_at_unix = now - 1}, "late");
  const auto refused = commands::unseal_v2_payload(expired, true, fragment, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "envelope expired under mandatory timed destruction policy");

  const std::string later = wire_sealed_with_policy(*key_pair, {.expires_at_unix = now + 3600}, "in time");
  const auto in_time = commands::unseal_v2_payload(later, true, fragment, std::nullopt, std::nullopt);
  ASSERT_TRUE(in_time.has_value()) << in_time.error();
  EXPECT_EQ(in_time->expires_at_unix, now + 3600);

  // No expiry and no shard needed: a shard text given anyway is only checked for its form.
  const std::string open_ended = wire_sealed_with_policy(*key_pair, {}, "forever");
  // The 64 letters are valid hex, so they pass the form check, and their value has no effect on an
  // envelope that does not require a shard.
  const auto opened = commands::unseal_v2_payload(open_ended, true, fragment, std::nullopt, std::string(64, 'a'));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->expires_at_unix, 0u);
  // The library was given 1'700'000'000, and the whole minute below it is 1'699'999'980. An expiry
  // of 0 in the line above means that there is none.
  EXPECT_EQ(opened->sent_at_unix, 1'700'000'000u / 60 * 60);
  EXPECT_FALSE(opened->burn_on_receive);
}

std::vector<std::uint8_t> two_file_bundle() {
  std::vector<envelope::BundledFileEntry> entries;
  entries.push_back({"notes.txt", "text/plain", qor_zelvar_platform::secret::SecretBytes(bytes_of("first file"))});
  // The leading 0x89 byte is not valid UTF-8, so this entry also shows that file contents are
  // treated as raw bytes and not as text.
  entries.push_back({"scan.png", "image/png", qor_zelvar_platform::secret::SecretBytes(bytes_of("\x89PNG\r\n"))});
  auto bundle = envelope::pack_multi_file_bundle(entries);
  EXPECT_TRUE(bundle.has_value());
  return bundle ? bundle->copy_to_vector() : std::vector<std::uint8_t>{};
}

void expect_two_file_bundle(const std::vector<qor_zelvar_native::MultiFileInputDto>& files) {
  // ASSERT leaves this helper before the indexing below could go out of range; the calling test
  // itself goes on. The order of the files must match the order in which they were packed.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].file_name, "notes.txt");
  EXPECT_EQ(files[0].mime_type, "text/plain");
  EXPECT_EQ(files[0].bytes_b64, b64("first file"));
  EXPECT_EQ(files[1].file_name, "scan.png");
  EXPECT_EQ(files[1].mime_type, "image/png");
  EXPECT_EQ(files[1].bytes_b64, b64("\x89PNG\r\n"));
}

// The seal command gets the bundle as an ordinary payload and is not told what it is; the unseal
// recognises it by content. The files come in addition to the whole payload, not in place of it.
TEST(UnsealV2Bundles, UnpacksABundleAndKeepsItWhole) {
  const std::vector<std::uint8_t> bundle = two_file_bundle();
  const auto sealed = commands::seal_v2_one_time_link(link_request(b64(bundle)));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  const auto opened = commands::unseal_v2_payload(sealed->wire_bytes_b64, true, sealed->dk_fragment, std::nullopt,
                                                  sealed->server_shard_ks_hex);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload_bytes_b64, b64(bundle));
  expect_two_file_bundle(opened->bundled_files);
}

class NotABundle : public ::testing::TestWithParam<std::string_view> {};

// Something that resembles a bundle but cannot be unpacked is not an error: the unseal succeeds,
// hands the bytes back unchanged and leaves the file list empty.
TEST_P(NotABundle, IsReturnedWholeWithNoFiles) {
  const std::string payload_b64 = b64(GetParam());
  const auto sealed = commands::seal_v2_one_time_link(link_request(payload_b64));
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  const auto opened = commands::unseal_v2_payload(sealed->wire_bytes_b64, true, sealed->dk_fragment, std::nullopt,
                                                  sealed->server_shard_ks_hex);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload_bytes_b64, payload_b64);
  EXPECT_TRUE(opened->bundled_files.empty());
}

// The explicit lengths keep the NUL bytes, at which a string_view made from the literal would
// stop. In the second case 8 + 4 + 7 bytes make 19; its beginning is the one the first case has,
// but what follows cannot be unpacked. The third differs in the last character of its first eight
// bytes.
INSTANTIATE_TEST_SUITE_P(Payloads, NotABundle,
                         ::testing::Values(std::string_view("QORBNDL1abc"),  // 11 bytes: too short to be one
                                           std::string_view("QORBNDL1\0\0\0\x02garbage", 19),
                                           std::string_view("QORBNDL2\0\0\0\x01", 12)));

// ---- unseal_v2_payload on the JSON path and unseal_one_time_link_payload --------------------------------

qor_zelvar_native::SealedOneTimeLinkDto older_link(std::string_view payload, std::optional<std::string_view> pin,
                                                   std::optional<std::string_view> file_name = std::nullopt) {
  // The empty origin gives a link in the app's own scheme, and the one-hour lifetime lies within
  // bounds. The payload may hold arbitrary bytes, as it is encoded here; a failed seal yields a
  // default result after marking the test as failed.
  auto sealed = commands::seal_one_time_link_payload(b64(payload), "application/octet-stream", file_name, 3600, "", pin,
                                                     std::nullopt);
  EXPECT_TRUE(sealed.has_value()) << sealed.error();
  return sealed.value_or(qor_zelvar_native::SealedOneTimeLinkDto{});
}

TEST(UnsealV2JsonPath, OpensTheEnvelopeJsonWithFixedPolicyValues) {
  // The link is sealed with a lifetime of 3600, yet the result below must show an expiry of 0,
  // burn on receive and no view-only: on this path the policy values are fixed and do not come
  // from the link.
  const auto link = older_link("old style", std::nullopt, "old.bin");
  // The shard is no part of this path: a malformed one is not even looked at.
  const auto opened = commands::unseal_v2_payload(link.envelope_json, false, link.dk_fragment, std::nullopt, "zz");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload_bytes_b64, b64("old style"));
  EXPECT_EQ(opened->mime_type, "application/octet-stream");
  EXPECT_EQ(opened->file_name, "old.bin");
  EXPECT_TRUE(opened->sha256_verified);
  EXPECT_FALSE(opened->was_compressed);
  EXPECT_TRUE(opened->burn_on_receive);
  EXPECT_FALSE(opened->view_only_no_save);
  EXPECT_EQ(opened->expires_at_unix, 0u);
  EXPECT_TRUE(opened->bundled_files.empty());
  EXPECT_TRUE(opened->zeroize_enforced);
}

TEST(UnsealV2JsonPath, UnpacksABundle) {
  const std::vector<std::uint8_t> bundle = two_file_bundle();
  // The helper takes text, so the bundle's bytes are copied into a string; its length is carried
  // along, which keeps the NUL bytes.
  const auto link = older_link(text_of(bundle), std::nullopt);
  const auto opened =
      commands::unseal_v2_payload(link.envelope_json, false, link.dk_fragment, std::nullopt, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload_bytes_b64, b64(bundle));
  expect_two_file_bundle(opened->bundled_files);
}

// "{}" is well-formed JSON, so the refusal comes from the first missing field. Both commands must
// give the reader's text unchanged, including its position, so neither may add words of its own.
TEST(UnsealV2JsonPath, PassesTheJsonReadersMessageOn) {
  const auto key_pair = hybrid_kem::HybridKeyPair::generate();
  ASSERT_TRUE(key_pair.has_value());
  const std::string fragment = key_pair->to_fragment_dk();
  const auto via_v2 = commands::unseal_v2_payload("{}", false, fragment, std::nullopt, std::nullopt);
  const auto via_v1 = commands::unseal_one_time_link_payload("{}", fragment, std::nullopt);
  ASSERT_FALSE(via_v2.has_value());
  ASSERT_FALSE(via_v1.has_value());
  EXPECT_EQ(via_v1.error(), "missing field `version` at line 1 column 2");
  EXPECT_EQ(via_v2.error(), via_v1.error());
}

// Both arguments are bad; the fragment is refused before the JSON is parsed, the same order as in
// unseal_v2_payload.
TEST(UnsealOneTimeLinkPayload, ReportsABadKeyFragmentBeforeTheJson) {
  const auto opened = commands::unseal_one_time_link_payload("not json", "short", std::nullopt);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), kBadFragment);
}

TEST(UnsealOneTimeLinkPayload, RefusesAnotherKeyFragment) {
  const auto link = older_link("for someone else", std::nullopt);
  const auto other = hybrid_kem::HybridKeyPair::generate();
  ASSERT_TRUE(other.has_value());
  const auto opened = commands::unseal_one_time_link_payload(link.envelope_json, other->to_fragment_dk(), std::nullopt);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), kAeadFailed);
}

// ---- derive_unseal_proof_v2 ---------------------------------------------------------------------------

struct SaltCase {
  // The name appears only in failure messages. For a case without an error, the proof must equal
  // the one derived with no salt.
  std::string_view name;
  std::optional<std::string_view> salt;
  std::optional<std::string_view> error;  // none: the proof without a salt
};

TEST(DeriveUnsealProofV2, ReadsThePinSaltText) {
  const auto key_pair = hybrid_kem::HybridKeyPair::generate();
  ASSERT_TRUE(key_pair.has_value());
  const std::string fragment = key_pair->to_fragment_dk();
  const auto unsalted = commands::derive_unseal_proof_v2(fragment, std::nullopt, std::nullopt);
  ASSERT_TRUE(unsalted.has_value()) << unsalted.error();

  // Twenty symbols of 6 bits are 120 bits, or 15 bytes; 22 symbols give 16 bytes and 23 give 17.
  // Text that decodes to the wrong size gets "invalid pin salt", while bad encoding passes the
  // decoder's text on: '+' has character code 43 and stands at offset 20, counted from 0, and 25
  // symbols leave a single one over.
  const std::vector<SaltCase> cases = {
      {"absent", std::nullopt, std::nullopt},
      {"blank", " \t\u3000", std::nullopt},
      {"15 bytes", "AAAAAAAAAAAAAAAAAAAA", "invalid pin salt"},
      {"17 bytes", "AAAAAAAAAAAAAAAAAAAAAAA", "invalid pin salt"},
      {"padded", "AAAAAAAAAAAAAAAAAAAAAA==", "Invalid padding"},
      {"standard alphabet", "AAAAAAAAAAAAAAAAAAAA+A", "Invalid symbol 43, offset 20."},
      {"one symbol too many", "AAAAAAAAAAAAAAAAAAAAAAA_A", "Invalid input length: 25"},
      {"16 bytes but no PIN", "AAAAAAAAAAAAAAAAAAAAAA", kAeadFailed},
  };
  for (const SaltCase& c : cases) {
    const auto proof = commands::derive_unseal_proof_v2(fragment, c.salt, std::nullopt);
    if (c.error) {
      ASSERT_FALSE(proof.has_value()) << c.name;
      EXPECT_EQ(proof.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(proof.has_value()) << c.name << ": " << proof.error();
      EXPECT_EQ(*proof, *unsalted) << c.name;
    }
  }
}

// Without a salt the PIN changes nothing, so a receiver who enters one for an unprotected link
// still gets the matching proof. With a salt the PIN is trimmed, enters the proof and must have
// the proper form, as the three-digit one shows.
TEST(DeriveUnsealProofV2, IgnoresThePinWithoutASaltAndUsesItWithOne) {
  const auto key_pair = hybrid_kem::HybridKeyPair::generate();
  ASSERT_TRUE(key_pair.has_value());
  const std::string fragment = key_pair->to_fragment_dk();
  const auto unsalted = commands::derive_unseal_proof_v2(fragment, std::nullopt, std::nullopt);
  const auto unsalted_with_pin = commands::derive_unseal_proof_v2(fragment, std::nullopt, kPin);
  ASSERT_TRUE(unsalted.has_value() && unsalted_with_pin.has_value());
  EXPECT_EQ(*unsalted, *unsalted_with_pin);

  const std::string_view salt = "AAECAwQFBgcICQoLDA0ODw";
  const auto salted = commands::derive_unseal_proof_v2(fragment, salt, kPin);
  const auto salted_padded_pin = commands::derive_unseal_proof_v2(fragment, salt, " 4829\n");
  ASSERT_TRUE(salted.has_value() && salted_padded_pin.has_value());
  EXPECT_NE(*salted, *unsalted);
  EXPECT_EQ(*salted, *salted_padded_pin);
  const auto short_pin = commands::derive_unseal_proof_v2(fragment, salt, "482");
  ASSERT_FALSE(short_pin.has_value());
  EXPECT_EQ(short_pin.error(), "invalid rendezvous code format");
}

// The salt is padded and would be refused too; the empty fragment has to be reported first.
TEST(DeriveUnsealProofV2, ReportsABadKeyFragmentBeforeTheSalt) {
  const auto proof = commands::derive_unseal_proof_v2("", "AA==", std::nullopt);
  ASSERT_FALSE(proof.has_value());
  EXPECT_EQ(proof.error(), kBadFragment);
}

// ---- seal_one_time_link_payload -----------------------------------------------------------------------

class OlderLinkTtlRefused : public ::testing::TestWithParam<std::uint64_t> {};

// As with the version 2 command, the malformed payload shows that the lifetime is checked before
// the payload is read; the text is a different one.
TEST_P(OlderLinkTtlRefused, WithTheDispatchPolicyMessage) {
  const auto sealed = commands::seal_one_time_link_payload("%%%", "text/plain", std::nullopt, GetParam(), "",
                                                           std::nullopt, std::nullopt);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error(), kDroskTtlText);
}

INSTANTIATE_TEST_SUITE_P(OutsideOneMinuteToSevenDays, OlderLinkTtlRefused,
                         ::testing::Values(0u, 59u, 604'801u, std::numeric_limits<std::uint64_t>::max()));

class OlderLinkTtlAccepted : public ::testing::TestWithParam<std::uint64_t> {};

// Takes the limits through a full seal and unseal, since a seal that succeeds at 60 or 604'800
// seconds is only useful if its envelope also opens.
TEST_P(OlderLinkTtlAccepted, SealsAnEnvelopeWithoutExpiry) {
  const auto sealed = commands::seal_one_time_link_payload(b64("short lived"), "text/plain", std::nullopt, GetParam(),
                                                           "", std::nullopt, std::nullopt);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  const auto opened = commands::unseal_one_time_link_payload(sealed->envelope_json, sealed->dk_fragment, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload_bytes_b64, b64("short lived"));
}

INSTANTIATE_TEST_SUITE_P(BothEnds, OlderLinkTtlAccepted, ::testing::Values(60u, 604'800u));

TEST(SealOneTimeLinkPayload, BuildsTheLinkAndTheEnvelopeJson) {
  const std::uint64_t before = qor_zelvar_native::current_unix_secs();
  // Blanks around the base64 payload are trimmed, whereas those around the MIME type are kept, as
  // the check on the unsealed result shows. The trailing slash of the origin disappears from the
  // share URL.
  const auto sealed = commands::seal_one_time_link_payload("  " + b64("version one") + "\n", " text/plain ", "memo.txt",
                                                           600, "qorzelvar://unseal/", std::nullopt, std::nullopt);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  // Here the size is that of the JSON text itself, while the version 2 command counts the decoded
  // wire bytes.
  EXPECT_EQ(sealed->ciphertext_bytes, sealed->envelope_json.size());
  EXPECT_EQ(sealed->dk_fragment.size(), 128u);
  EXPECT_EQ(sealed->share_url, "qorzelvar://unseal#id=" + sealed->envelope_id_hex + "&dk=" + sealed->dk_fragment);
  EXPECT_EQ(sealed->original_bytes, std::string_view("version one").size());
  EXPECT_EQ(sealed->compressed_body_bytes, sealed->original_bytes);
  EXPECT_FALSE(sealed->compressed);
  EXPECT_FALSE(sealed->pin_protected);
  EXPECT_TRUE(sealed->zeroize_enforced);

  const auto parsed = envelope::ZelvarEnvelope::from_json(sealed->envelope_json);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(parsed->mode_id, 3);
  EXPECT_EQ(envelope::hex_encode_bytes(parsed->envelope_id), sealed->envelope_id_hex);
  EXPECT_EQ(sealed->chunk_count, parsed->chunks.size());
  EXPECT_FALSE(parsed->pin_salt.has_value());
  // The hold token that is bound: 17 bytes of ASCII, hashed with its label and the envelope id.
  ASSERT_TRUE(parsed->hold_to_unseal_token_hash.has_value());
  const std::string_view token = qor_zelvar_native::kHoldToUnsealToken;
  EXPECT_EQ(token.size(), 17u);
  // The hash covers the label, then the envelope id, then the token, in that order and with no
  // separators. Including the id makes the hash differ between envelopes although the token is a
  // constant.
  std::vector<std::uint8_t> bound(parsed->envelope_id.begin(), parsed->envelope_id.end());
  bound.insert(bound.end(), token.begin(), token.end());
  EXPECT_EQ(envelope::hex_encode_bytes(*parsed->hold_to_unseal_token_hash),
            openssl_sha256_hex(bytes_of("Qor-Zelvar-v1-HoldToken"), bound));

  const auto opened = commands::unseal_one_time_link_payload(sealed->envelope_json, sealed->dk_fragment, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload_bytes_b64, b64("version one"));
  EXPECT_EQ(opened->mime_type, " text/plain ");
  EXPECT_EQ(opened->file_name, "memo.txt");
  // The version 1 frame carries the send time as it was given.
  EXPECT_GE(opened->sent_at_unix, before);
  // The send time is only bracketed, not rounded: a version 2 envelope would give the start of the
  // minute, which could lie before the first reading.
  EXPECT_LE(opened->sent_at_unix, qor_zelvar_native::current_unix_secs());
  EXPECT_TRUE(opened->sha256_verified);
  EXPECT_FALSE(opened->was_compressed);
  EXPECT_TRUE(opened->zeroize_enforced);
}

// In this format the salt travels inside the envelope JSON, so the link must not have a "&ps="
// part and the receiver needs nothing but fragment and PIN. The PIN is trimmed both when sealing
// and when unsealing.
TEST(SealOneTimeLinkPayload, KeepsThePinSaltInsideTheEnvelope) {
  const auto sealed = older_link("pin guarded", "  4829\t");
  EXPECT_TRUE(sealed.pin_protected);
  EXPECT_EQ(sealed.share_url.find("&ps="), std::string::npos);
  const auto parsed = envelope::ZelvarEnvelope::from_json(sealed.envelope_json);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->pin_salt.has_value());

  const auto opened = commands::unseal_one_time_link_payload(sealed.envelope_json, sealed.dk_fragment, " 4829 ");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload_bytes_b64, b64("pin guarded"));
  // No PIN, a blank one and a wrong one all fail in the same way; the blank one counts as not
  // given and gets no message about its form.
  for (const std::optional<std::string_view> pin :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"   "}, std::optional{kDuressPin}}) {
    const auto refused = commands::unseal_one_time_link_payload(sealed.envelope_json, sealed.dk_fragment, pin);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kAeadFailed);
  }
}

// U+3000 is trimmed like an ASCII blank, so nothing remains and the envelope is sealed without a
// PIN. It then has to open without one, which proves that the blanks did not go into the key.
TEST(SealOneTimeLinkPayload, TreatsABlankPinAsNone) {
  const auto sealed = older_link("no pin after all", " \u3000 ");
  EXPECT_FALSE(sealed.pin_protected);
  const auto opened = commands::unseal_one_time_link_payload(sealed.envelope_json, sealed.dk_fragment, std::nullopt);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->payload_bytes_b64, b64("no pin after all"));
}

TEST(SealOneTimeLinkPayload, CompressesUnlessAskedNot) {
  std::string text;
  while (text.size() < 200'000) text += "line of a very repetitive report\n";
  // An unset option and an explicit true must behave alike; only false turns compression off. The
  // unsealed payload is the full text either way.
  for (const auto& [compress, expected] :
       {std::pair{std::optional<bool>{}, true}, std::pair{std::optional<bool>{true}, true},
        std::pair{std::optional<bool>{false}, false}}) {
    const auto sealed = commands::seal_one_time_link_payload(b64(text), "text/plain", "report.txt", 3600, kWebOrigin,
                                                             std::nullopt, compress);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    EXPECT_EQ(sealed->compressed, expected);
    EXPECT_EQ(sealed->original_bytes, text.size());
    EXPECT_EQ(sealed->compressed_body_bytes < text.size(), expected);
    EXPECT_TRUE(sealed->share_url.starts_with(std::string(kWebOrigin) + "/#id="));
    const auto opened =
        commands::unseal_one_time_link_payload(sealed->envelope_json, sealed->dk_fragment, std::nullopt);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->was_compressed, expected);
    EXPECT_EQ(opened->payload_bytes_b64, b64(text));
  }
}

// Runs the shared loop over this command as well, which may make a different number of draws than
// the version 2 one; the loop finds the end by itself.
TEST(SealOneTimeLinkPayload, ReportsAFailingRandomSource) {
  expect_every_failed_draw_reported([] {
    return commands::seal_one_time_link_payload(b64("x"), "text/plain", std::nullopt, 3600, "", std::nullopt,
                                                std::nullopt);
  });
}

// ---- Through the command bridge, as the front end calls them ------------------------------------------

std::string text_member(const qor_zelvar_platform::json::Value& object, std::string_view key) {
  // A missing member and one that is not a string are reported with the key's name, and the test
  // then goes on with an empty string. The copy it returns does not depend on the JSON document
  // staying alive.
  const auto member = object.find(key);
  EXPECT_TRUE(member.has_value()) << key;
  const auto text = member ? member->as_string() : std::nullopt;
  EXPECT_TRUE(text.has_value()) << key;
  return std::string(text.value_or(""));
}

TEST(LinkCommandsThroughTheBridge, SealProveAndUnsealAsTheFrontEndDoes) {
  namespace json = qor_zelvar_platform::json;
  // The request is nested under "req" with camel-case names, unlike the flat arguments of the
  // other commands. burnOnReceive is sent as null to show that null means the default, which the
  // last check of this test finds to be true.
  const auto sealed = qz_native_test::call(
      "seal_v2_one_time_link", R"({"req":{"payloadBytesB64":"aGVsbG8gYnJpZGdl","mimeType":"text/plain","ttlSecs":600,)"
                               R"("receiverOrigin":"https://relay.example/","pin":"4829","burnOnReceive":null}})");
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  const auto link_document = json::parse(*sealed);
  ASSERT_TRUE(link_document.has_value());
  const json::Value link = link_document->root();
  const std::string dk_fragment = text_member(link, "dkFragment");
  const std::string share_url = text_member(link, "shareUrl");
  const std::size_t salt_at = share_url.find("&ps=");
  ASSERT_NE(salt_at, std::string::npos) << share_url;
  // Skips the four characters of "&ps=" and takes the rest, as the salt is the last part of the
  // link. This is how a receiver gets it: from the URL, not from a separate field.
  const std::string salt = share_url.substr(salt_at + 4);
  EXPECT_EQ(share_url,
            "https://relay.example/#id=" + text_member(link, "envelopeIdHex") + "&dk=" + dk_fragment + "&ps=" + salt);

  // The values are spliced into the JSON without escaping. That works because the hex and base64
  // alphabets contain no quote or backslash.
  const auto proof =
      qz_native_test::call("derive_unseal_proof_v2",
                           R"({"dkFragment":")" + dk_fragment + R"(","pinSaltB64url":")" + salt + R"(","pin":"4829"})");
  ASSERT_TRUE(proof.has_value()) << proof.error();
  const auto proof_document = json::parse(*proof);
  ASSERT_TRUE(proof_document.has_value());
  // The proof arrives as a bare JSON string, not as an object, so the document's root is read
  // directly. Its verifier must equal the one returned by the seal call.
  EXPECT_EQ(verifier_of(proof_document->root().as_string().value_or("")), text_member(link, "unsealVerifierHex"));

  const auto opened = qz_native_test::call(
      "unseal_v2_payload", R"({"wireOrJsonB64":")" + text_member(link, "wireBytesB64") +
                               R"(","isBinaryV2":true,"dkFragment":")" + dk_fragment + R"(","pin":" 4829 ",)" +
                               R"("serverShardKsHex":")" + text_member(link, "serverShardKsHex") + R"("})");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const auto payload_document = json::parse(*opened);
  ASSERT_TRUE(payload_document.has_value());
  EXPECT_EQ(text_member(payload_document->root(), "payloadBytesB64"), "aGVsbG8gYnJpZGdl");
  EXPECT_EQ(payload_document->root().find("burnOnReceive")->as_bool(), true);
}

// Errors from a command body must reach the front end as plain text, without JSON quotes or a
// prefix. The first request fails on a lifetime of 59; the second uses the permitted 60, so it
// gets as far as the unpadded payload.
TEST(LinkCommandsThroughTheBridge, BodyErrorsArriveAsTheBareText) {
  const auto refused = qz_native_test::call(
      "seal_v2_one_time_link",
      R"({"req":{"payloadBytesB64":"","mimeType":"text/plain","ttlSecs":59,"receiverOrigin":""}})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kTtlText);
  const auto older =
      qz_native_test::call("seal_one_time_link_payload",
                           R"({"payloadBytesB64":"YQ","mimeType":"text/plain","ttlSecs":60,"receiverOrigin":""})");
  ASSERT_FALSE(older.has_value());
  EXPECT_EQ(older.error(), "invalid base64 payload");
}

}  // namespace
