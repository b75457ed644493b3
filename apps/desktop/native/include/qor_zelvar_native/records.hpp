/*
 * Plain data structs, each paired with a constexpr json_record overload that binds JSON keys to
 * struct members by member pointer. A command argument goes from a parsed json::Value through
 * read_record_value into a struct that owns its strings, and a result goes back as text through
 * to_json. The key list in json_record, not the struct layout, is what decides the JSON form. The
 * structs check no ranges, encodings or relations between fields; a value that fits the C++ type
 * can still be one that the command refuses.
 */
#pragma once
// The records that cross the command bridge: request records (read only), the file and settings
// records (both ways) and one result record per command (written only). Each record lists its fields
// in the order of its JSON form; the writer emits every key in that order, an absent optional as null.
// Readers accept the keyed form (an object) and the positional form (an array of the fields in order).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "qor_zelvar_platform/json_record.hpp"

namespace qor_zelvar_native {

using uint128 = qor_zelvar_platform::json::uint128;

// ---- Request records ------------------------------------------------------------------------------

// The `req` argument of `seal_v2_one_time_link`. Flags that are not given stay unset; the command
// resolves them to their defaults.
struct SealV2OneTimeRequest {
  // Binary data crosses the bridge as base64 text inside the JSON, 4 characters for every 3 bytes,
  // so a 3 MB payload takes about 4 MB here.
  std::string payload_bytes_b64;
  std::string mime_type;
  std::optional<std::string> file_name;
  // The record sets no range. The link commands allow 60 to 604800 seconds, so the initial 0 is no
  // usable expiry.
  std::uint64_t ttl_secs = 0;
  std::string receiver_origin;
  std::optional<std::string> pin;
  std::optional<std::string> duress_pin;
  // An optional keeps "not given" apart from an explicit false. With a plain bool a missing key
  // would read as false, the opposite of the default here and for compress_offline.
  std::optional<bool> burn_on_receive;     // not given: true
  std::optional<bool> view_only_no_save;   // not given: false
  std::optional<bool> compress_offline;    // not given: true
  std::optional<bool> anonymize_filename;  // not given: false
};

// The `req` argument of `seal_for_reverse_inbox`.
struct SealReverseInboxRequest {
  // Keep the text as the user entered it: seal_for_reverse_inbox takes the whole inbox text, the
  // part after its "#", or the bare token.
  std::string inbox_token;
  std::string payload_bytes_b64;
  std::string mime_type;
  std::optional<std::string> file_name;
  std::optional<bool> compress_offline;  // not given: true
};

// The `req` argument of `rendezvous_seal_for_peer`.
struct RendezvousSealRequest {
  // Contains the six secret digits, needed because the key MAC can only be checked under them. For
  // display use the output of mask_rendezvous_code instead.
  std::string code;
  std::string room_id;
  // The two public keys and auth_mac_b64 come from the receiver's RendezvousJoinBundleDto and
  // belong together: the MAC was made over these keys, so a key taken from another bundle does not
  // match it.
  std::string ml_kem_ek_b64;
  std::string x25519_pk_b64;
  std::string auth_mac_b64;
  std::string payload_bytes_b64;
  std::string mime_type;
  std::optional<std::string> file_name;
  std::optional<bool> compress_offline;  // not given: true
};

// ---- Records in both directions ---------------------------------------------------------------------

// One file: an element of a `files` argument and of `bundledFiles`.
struct MultiFileInputDto {
  // A wish rather than the final name on disk: the vault writer cleans it and adds "-1" to "-999"
  // before the extension when the name is taken.
  std::string file_name;
  std::string mime_type;
  std::string bytes_b64;  // standard padded base64
};

// The settings record: the content of the settings file.
struct TeamCredentialDto {
  // This struct is also the on-disk format, so a changed key or field order touches settings files
  // that users already have, not just the front end.
  std::string tenant_hash;
  std::optional<std::string> default_vault_dir;
};

// ---- Result records ---------------------------------------------------------------------------------

struct SealedV2LinkDto {
  std::string envelope_id_hex;
  // The sealed envelope itself, in binary form as base64. SealedOneTimeLinkDto carries JSON text
  // in envelope_json instead, and unseal_v2_payload must be told by is_binary_v2 which of the two
  // it gets.
  std::string wire_bytes_b64;
  std::string ciphertext_sha256_hex;
  // Secret key material that share_url already contains after its "#". It is meant for the
  // receiver and is not among the values that go to the relay service.
  std::string dk_fragment;
  std::string share_url;
  std::uint64_t chunk_count = 0;
  std::uint64_t ciphertext_bytes = 0;
  std::uint64_t original_bytes = 0;
  bool compressed = false;
  std::uint64_t compressed_body_bytes = 0;
  bool pin_protected = false;
  bool duress_pin_configured = false;
  bool burn_on_receive = false;
  bool view_only_no_save = false;
  std::uint64_t expires_at_unix = 0;
  // The key share held by the relay service. The receiver hands it back as the optional
  // server_shard_ks_hex argument of unseal_v2_payload, so it must not be put into share_url beside
  // the key fragment.
  std::optional<std::string> server_shard_ks_hex;
  std::string unseal_verifier_hex;
  // A plain string, so the JSON has text here and not null whether or not a duress PIN was given;
  // duress_pin_configured is the field that tells.
  std::string duress_verifier_hex;
  std::string panic_burn_token_hex;
  std::string panic_verifier_hex;
  // Starts as true, unlike the flags above, so a record reports true unless a command clears it.
  bool zeroize_enforced = true;
  // Wider than the other counters. A JSON reader that keeps numbers as doubles is exact up to
  // 2^53, which in microseconds is about 285 years.
  uint128 elapsed_micros = 0;
};

// The version 1 result. It has no expiry field, because that envelope holds none, and no server
// shard or verifiers.
struct SealedOneTimeLinkDto {
  std::string envelope_id_hex;
  std::string envelope_json;
  std::string dk_fragment;
  std::string share_url;
  std::uint64_t chunk_count = 0;
  std::uint64_t ciphertext_bytes = 0;
  std::uint64_t original_bytes = 0;
  bool compressed = false;
  std::uint64_t compressed_body_bytes = 0;
  bool pin_protected = false;
  bool zeroize_enforced = true;
  uint128 elapsed_micros = 0;
};

// The version 1 result, without the burn, view-only and expiry fields that UnsealedV2PayloadDto
// has.
struct UnsealedPayloadDto {
  std::string payload_bytes_b64;
  std::string mime_type;
  std::optional<std::string> file_name;
  std::uint64_t sent_at_unix = 0;
  // Starts as false, so a record filled only in part claims no verified hash. Set it only after
  // the comparison has succeeded.
  bool sha256_verified = false;
  bool was_compressed = false;
  bool zeroize_enforced = true;
};

// Also the result for a version 1 envelope when unseal_v2_payload is called with is_binary_v2
// false, so its presence does not prove that the input was binary version 2.
struct UnsealedV2PayloadDto {
  std::string payload_bytes_b64;
  std::string mime_type;
  std::optional<std::string> file_name;
  std::uint64_t sent_at_unix = 0;
  bool sha256_verified = false;
  bool was_compressed = false;
  bool burn_on_receive = false;
  bool view_only_no_save = false;
  std::uint64_t expires_at_unix = 0;
  // A vector and not an optional: "no bundle" is an empty list, never null, and a reader can loop
  // over it without a check.
  std::vector<MultiFileInputDto> bundled_files;  // empty when the payload is no bundle
  bool zeroize_enforced = true;
};

// The report of the self-test. The ledger figure is read after the burn, so it shows what the
// ledger still holds once the envelope has been taken out.
struct SealVerificationDto {
  std::string envelope_id_hex;
  std::uint8_t mode_id = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t ciphertext_bytes = 0;
  std::uint64_t ledger_active_bytes_after_burn = 0;
  bool roundtrip_verified = false;
  bool zeroize_enforced = true;
  uint128 elapsed_micros = 0;
};

struct SealedReverseInboxDropDto {
  std::string inbox_id;
  std::string envelope_json;
  // The request has no lifetime field, so this is where the caller learns the one that applies to
  // the drop.
  std::uint64_t ttl_secs = 0;
  std::uint64_t ciphertext_bytes = 0;
};

// Two of these texts have opposite audiences: fragment_token goes to the partner who seals, while
// dk_fragment is the owner's private key and has to be kept by the front end, since the native
// side does not store it.
struct ReverseInboxDto {
  // Either the caller's own "ed25519_" id or "ed25519_" plus the hex of a 32-byte key, which makes
  // 8 + 64 = 72 characters.
  std::string inbox_id;
  std::string fingerprint_hex;
  std::string fragment_token;
  std::string dk_fragment;
  std::uint64_t expires_at_unix = 0;
};

struct InboxSignedConsumeHeadersDto {
  std::string inbox_id;
  // Part of the signed text "Qor-Zelvar-InboxConsume:<inbox id>:<now>", so it must be sent
  // unchanged with the signature; another number, even one second later, no longer verifies.
  std::uint64_t timestamp_unix = 0;
  std::string signature_hex;
};

struct RendezvousJoinBundleDto {
  std::string room_id;
  // The receiver's private half, kept until the sealed envelope arrives. The other four fields go
  // to the sender and reappear in RendezvousSealRequest under the same keys.
  std::string dk_fragment;
  std::string ml_kem_ek_b64;
  std::string x25519_pk_b64;
  std::string auth_mac_b64;
};

struct RendezvousSessionDto {
  std::string code;
  std::string room_id;
  // Safe to show in place of code: a code starting with "AB12" gives "AB12-******", and one that
  // cannot be cut after its fourth byte gives "SLOT-******".
  std::string masked_hint;
  std::string transport_channel;
  std::uint32_t estimated_egress_yen = 0;
};

struct BlindQorIdDto {
  std::string normalized_id;
  // Valid for the hour given by epoch_bucket. The same id gives another hash in another hour, so
  // compare hashes only within one bucket.
  std::string blinded_hash;
  std::uint64_t epoch_bucket = 0;
};

struct VerifiedQorPreKeyDto {
  // The suffix b64url means the URL alphabet, not the standard one of the _b64 fields. This key
  // and key_revision are the pair to pass as pins at the next check, which pins only when both are
  // given.
  std::string identity_x25519_pk_b64url;
  std::uint64_t key_revision = 0;
  std::uint64_t signed_pre_key_id = 0;
  std::uint64_t pq_pre_key_id = 0;
  std::string ml_kem_ek_b64url;
  std::string spk_x25519_pk_b64url;
  std::string safety_fingerprint_hex;
};

struct VaultSaveReportDto {
  // The real paths after cleaning and renaming, which can differ from the requested names. A save
  // that fails midway returns only an error text, so files already written are not listed
  // anywhere.
  std::vector<std::string> saved_paths;  // in the order of the files
  std::uint64_t total_bytes = 0;
  std::string permissions_octal;
  bool bypassed_downloads_folder = false;
};

// The initial values already form the fixed answer except for pqc_suite, which has to be filled in
// or it goes out as an empty string.
struct ZeroFootprintStatusDto {
  std::uint64_t local_db_bytes = 0;
  std::uint64_t history_entries = 0;
  bool zeroize_enforced = true;
  bool burn_on_receive_locked = true;
  std::string pqc_suite;
};

// ---- JSON forms -------------------------------------------------------------------------------------

namespace records_detail {
namespace json = qor_zelvar_platform::json;
}  // namespace records_detail

// The unnamed std::type_identity parameter selects the overload by type alone, without building a
// record. Its template argument lies in this namespace, so argument-dependent lookup finds the
// overload from the JSON library's own namespace.
constexpr auto json_record(std::type_identity<SealV2OneTimeRequest>) {
  namespace json = records_detail::json;
  using R = SealV2OneTimeRequest;
  // The order of these entries is part of the format. "pin" and "duressPin" have the same C++
  // type, so exchanging them still compiles, yet an array-form request would then have its duress
  // PIN read as the normal PIN.
  return json::record<R>(
      "SealV2OneTimeRequest", json::field("payloadBytesB64", &R::payload_bytes_b64),
      json::field("mimeType", &R::mime_type), json::field("fileName", &R::file_name),
      json::field("ttlSecs", &R::ttl_secs), json::field("receiverOrigin", &R::receiver_origin),
      json::field("pin", &R::pin), json::field("duressPin", &R::duress_pin),
      json::field("burnOnReceive", &R::burn_on_receive), json::field("viewOnlyNoSave", &R::view_only_no_save),
      json::field("compressOffline", &R::compress_offline), json::field("anonymizeFilename", &R::anonymize_filename));
}

constexpr auto json_record(std::type_identity<SealReverseInboxRequest>) {
  namespace json = records_detail::json;
  using R = SealReverseInboxRequest;
  return json::record<R>("SealReverseInboxRequest", json::field("inboxToken", &R::inbox_token),
                         json::field("payloadBytesB64", &R::payload_bytes_b64), json::field("mimeType", &R::mime_type),
                         json::field("fileName", &R::file_name), json::field("compressOffline", &R::compress_offline));
}

constexpr auto json_record(std::type_identity<RendezvousSealRequest>) {
  namespace json = records_detail::json;
  using R = RendezvousSealRequest;
  // The array form starts with code and roomId, that of RendezvousJoinBundleDto with roomId and
  // dkFragment, so values must be carried over by key and not by position.
  return json::record<R>("RendezvousSealRequest", json::field("code", &R::code), json::field("roomId", &R::room_id),
                         json::field("mlKemEkB64", &R::ml_kem_ek_b64), json::field("x25519PkB64", &R::x25519_pk_b64),
                         json::field("authMacB64", &R::auth_mac_b64),
                         json::field("payloadBytesB64", &R::payload_bytes_b64), json::field("mimeType", &R::mime_type),
                         json::field("fileName", &R::file_name), json::field("compressOffline", &R::compress_offline));
}

constexpr auto json_record(std::type_identity<MultiFileInputDto>) {
  namespace json = records_detail::json;
  using R = MultiFileInputDto;
  // The object {"fileName":"a.txt","mimeType":"text/plain","bytesB64":"aGk="} and the array
  // ["a.txt","text/plain","aGk="] describe the same file, whose two bytes are "hi".
  return json::record<R>("MultiFileInputDto", json::field("fileName", &R::file_name),
                         json::field("mimeType", &R::mime_type), json::field("bytesB64", &R::bytes_b64));
}

constexpr auto json_record(std::type_identity<TeamCredentialDto>) {
  namespace json = records_detail::json;
  using R = TeamCredentialDto;
  // Without a folder this is written as {"tenantHash":"abc","defaultVaultDir":null}.
  return json::record<R>("TeamCredentialDto", json::field("tenantHash", &R::tenant_hash),
                         json::field("defaultVaultDir", &R::default_vault_dir));
}

constexpr auto json_record(std::type_identity<SealedV2LinkDto>) {
  namespace json = records_detail::json;
  using R = SealedV2LinkDto;
  // The key strings are written by hand and nothing ties them to the member names at compile time,
  // so a typing error here only shows when the front end misses the key.
  return json::record<R>(
      "SealedV2LinkDto", json::field("envelopeIdHex", &R::envelope_id_hex),
      json::field("wireBytesB64", &R::wire_bytes_b64), json::field("ciphertextSha256Hex", &R::ciphertext_sha256_hex),
      json::field("dkFragment", &R::dk_fragment), json::field("shareUrl", &R::share_url),
      json::field("chunkCount", &R::chunk_count), json::field("ciphertextBytes", &R::ciphertext_bytes),
      json::field("originalBytes", &R::original_bytes), json::field("compressed", &R::compressed),
      json::field("compressedBodyBytes", &R::compressed_body_bytes), json::field("pinProtected", &R::pin_protected),
      json::field("duressPinConfigured", &R::duress_pin_configured), json::field("burnOnReceive", &R::burn_on_receive),
      json::field("viewOnlyNoSave", &R::view_only_no_save), json::field("expiresAtUnix", &R::expires_at_unix),
      json::field("serverShardKsHex", &R::server_shard_ks_hex),
      json::field("unsealVerifierHex", &R::unseal_verifier_hex),
      json::field("duressVerifierHex", &R::duress_verifier_hex),
      json::field("panicBurnTokenHex", &R::panic_burn_token_hex),
      json::field("panicVerifierHex", &R::panic_verifier_hex), json::field("zeroizeEnforced", &R::zeroize_enforced),
      json::field("elapsedMicros", &R::elapsed_micros));
}

constexpr auto json_record(std::type_identity<SealedOneTimeLinkDto>) {
  namespace json = records_detail::json;
  using R = SealedOneTimeLinkDto;
  return json::record<R>(
      "SealedOneTimeLinkDto", json::field("envelopeIdHex", &R::envelope_id_hex),
      json::field("envelopeJson", &R::envelope_json), json::field("dkFragment", &R::dk_fragment),
      json::field("shareUrl", &R::share_url), json::field("chunkCount", &R::chunk_count),
      json::field("ciphertextBytes", &R::ciphertext_bytes), json::field("originalBytes", &R::original_bytes),
      json::field("compressed", &R::compressed), json::field("compressedBodyBytes", &R::compressed_body_bytes),
      json::field("pinProtected", &R::pin_protected), json::field("zeroizeEnforced", &R::zeroize_enforced),
      json::field("elapsedMicros", &R::elapsed_micros));
}

constexpr auto json_record(std::type_identity<UnsealedPayloadDto>) {
  namespace json = records_detail::json;
  using R = UnsealedPayloadDto;
  return json::record<R>(
      "UnsealedPayloadDto", json::field("payloadBytesB64", &R::payload_bytes_b64),
      json::field("mimeType", &R::mime_type), json::field("fileName", &R::file_name),
      json::field("sentAtUnix", &R::sent_at_unix), json::field("sha256Verified", &R::sha256_verified),
      json::field("wasCompressed", &R::was_compressed), json::field("zeroizeEnforced", &R::zeroize_enforced));
}

constexpr auto json_record(std::type_identity<UnsealedV2PayloadDto>) {
  namespace json = records_detail::json;
  using R = UnsealedV2PayloadDto;
  // bundledFiles nests records: each element takes its form from the json_record overload of
  // MultiFileInputDto, so a change there changes this answer too.
  return json::record<R>(
      "UnsealedV2PayloadDto", json::field("payloadBytesB64", &R::payload_bytes_b64),
      json::field("mimeType", &R::mime_type), json::field("fileName", &R::file_name),
      json::field("sentAtUnix", &R::sent_at_unix), json::field("sha256Verified", &R::sha256_verified),
      json::field("wasCompressed", &R::was_compressed), json::field("burnOnReceive", &R::burn_on_receive),
      json::field("viewOnlyNoSave", &R::view_only_no_save), json::field("expiresAtUnix", &R::expires_at_unix),
      json::field("bundledFiles", &R::bundled_files), json::field("zeroizeEnforced", &R::zeroize_enforced));
}

constexpr auto json_record(std::type_identity<SealVerificationDto>) {
  namespace json = records_detail::json;
  using R = SealVerificationDto;
  return json::record<R>(
      "SealVerificationDto", json::field("envelopeIdHex", &R::envelope_id_hex), json::field("modeId", &R::mode_id),
      json::field("chunkCount", &R::chunk_count), json::field("ciphertextBytes", &R::ciphertext_bytes),
      json::field("ledgerActiveBytesAfterBurn", &R::ledger_active_bytes_after_burn),
      json::field("roundtripVerified", &R::roundtrip_verified), json::field("zeroizeEnforced", &R::zeroize_enforced),
      json::field("elapsedMicros", &R::elapsed_micros));
}

constexpr auto json_record(std::type_identity<SealedReverseInboxDropDto>) {
  namespace json = records_detail::json;
  using R = SealedReverseInboxDropDto;
  return json::record<R>("SealedReverseInboxDropDto", json::field("inboxId", &R::inbox_id),
                         json::field("envelopeJson", &R::envelope_json), json::field("ttlSecs", &R::ttl_secs),
                         json::field("ciphertextBytes", &R::ciphertext_bytes));
}

constexpr auto json_record(std::type_identity<ReverseInboxDto>) {
  namespace json = records_detail::json;
  using R = ReverseInboxDto;
  return json::record<R>("ReverseInboxDto", json::field("inboxId", &R::inbox_id),
                         json::field("fingerprintHex", &R::fingerprint_hex),
                         json::field("fragmentToken", &R::fragment_token), json::field("dkFragment", &R::dk_fragment),
                         json::field("expiresAtUnix", &R::expires_at_unix));
}

constexpr auto json_record(std::type_identity<InboxSignedConsumeHeadersDto>) {
  namespace json = records_detail::json;
  using R = InboxSignedConsumeHeadersDto;
  return json::record<R>("InboxSignedConsumeHeadersDto", json::field("inboxId", &R::inbox_id),
                         json::field("timestampUnix", &R::timestamp_unix),
                         json::field("signatureHex", &R::signature_hex));
}

constexpr auto json_record(std::type_identity<RendezvousJoinBundleDto>) {
  namespace json = records_detail::json;
  using R = RendezvousJoinBundleDto;
  return json::record<R>("RendezvousJoinBundleDto", json::field("roomId", &R::room_id),
                         json::field("dkFragment", &R::dk_fragment), json::field("mlKemEkB64", &R::ml_kem_ek_b64),
                         json::field("x25519PkB64", &R::x25519_pk_b64), json::field("authMacB64", &R::auth_mac_b64));
}

constexpr auto json_record(std::type_identity<RendezvousSessionDto>) {
  namespace json = records_detail::json;
  using R = RendezvousSessionDto;
  return json::record<R>("RendezvousSessionDto", json::field("code", &R::code), json::field("roomId", &R::room_id),
                         json::field("maskedHint", &R::masked_hint),
                         json::field("transportChannel", &R::transport_channel),
                         json::field("estimatedEgressYen", &R::estimated_egress_yen));
}

constexpr auto json_record(std::type_identity<BlindQorIdDto>) {
  namespace json = records_detail::json;
  using R = BlindQorIdDto;
  return json::record<R>("BlindQorIdDto", json::field("normalizedId", &R::normalized_id),
                         json::field("blindedHash", &R::blinded_hash), json::field("epochBucket", &R::epoch_bucket));
}

constexpr auto json_record(std::type_identity<VerifiedQorPreKeyDto>) {
  namespace json = records_detail::json;
  using R = VerifiedQorPreKeyDto;
  // The last letters are "B64url" with a small "url"; the front end has to match this spelling
  // exactly.
  return json::record<R>(
      "VerifiedQorPreKeyDto", json::field("identityX25519PkB64url", &R::identity_x25519_pk_b64url),
      json::field("keyRevision", &R::key_revision), json::field("signedPreKeyId", &R::signed_pre_key_id),
      json::field("pqPreKeyId", &R::pq_pre_key_id), json::field("mlKemEkB64url", &R::ml_kem_ek_b64url),
      json::field("spkX25519PkB64url", &R::spk_x25519_pk_b64url),
      json::field("safetyFingerprintHex", &R::safety_fingerprint_hex));
}

constexpr auto json_record(std::type_identity<VaultSaveReportDto>) {
  namespace json = records_detail::json;
  using R = VaultSaveReportDto;
  return json::record<R>("VaultSaveReportDto", json::field("savedPaths", &R::saved_paths),
                         json::field("totalBytes", &R::total_bytes),
                         json::field("permissionsOctal", &R::permissions_octal),
                         json::field("bypassedDownloadsFolder", &R::bypassed_downloads_folder));
}

constexpr auto json_record(std::type_identity<ZeroFootprintStatusDto>) {
  namespace json = records_detail::json;
  using R = ZeroFootprintStatusDto;
  return json::record<R>(
      "ZeroFootprintStatusDto", json::field("localDbBytes", &R::local_db_bytes),
      json::field("historyEntries", &R::history_entries), json::field("zeroizeEnforced", &R::zeroize_enforced),
      json::field("burnOnReceiveLocked", &R::burn_on_receive_locked), json::field("pqcSuite", &R::pqc_suite));
}

// ---- Readers and writer -----------------------------------------------------------------------------

// Compact JSON of any record above: every key in declaration order, an absent optional as null.
template <class R>
requires qor_zelvar_platform::json::Record<R>
[[nodiscard]] std::string to_json(const R& record) {
  // The constraint above limits this to types with a record description; a lone string or number
  // is rejected at compile time.
  return qor_zelvar_platform::json::write(record);
}

// A record (or any JSON-readable value) from an already parsed value, as a command argument is read;
// the error is the reader's message.
template <class R>
[[nodiscard]] std::expected<R, std::string> read_record_value(qor_zelvar_platform::json::Value value) {
  // There is no Record constraint here, so the same helper can read arguments such as an optional
  // string or a list of files. The value's Document must be alive during this call; the records
  // above own their strings and can outlive it.
  auto record = qor_zelvar_platform::json::read_value<R>(value);
  if (!record) return std::unexpected(record.error().text());
  // Moves the record out of the reader's result, which has a different error type and cannot be
  // returned as it is; large base64 strings are thus not copied.
  return std::move(*record);
}

// The settings file's content: exactly one record (object or array form), then only blanks, tabs,
// carriage returns and line feeds. The error is the reader's message with its line and column.
[[nodiscard]] std::expected<TeamCredentialDto, std::string> read_team_credential_text(
    std::span<const std::uint8_t> bytes);

}  // namespace qor_zelvar_native
