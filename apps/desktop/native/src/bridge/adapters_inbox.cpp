/*
 * Connects the inbox, prekey and blind id commands to the bridge. The Arg list gives key and type
 * in the order of the lambda's parameters; plain values arrive one by one, while the prekey bundle
 * and the seal request are read as whole structures under a single key.
 */
#include "bridge/adapter.hpp"
#include "bridge/adapters.hpp"
#include "qor_zelvar_native/commands/inbox.hpp"

namespace qor_zelvar_native::adapters {

using bridge_detail::adapt;
using bridge_detail::Arg;
using OptionalText = std::optional<std::string_view>;

// The two pin arguments stay optional and are passed on as they come, because the command itself
// refuses a pin of which just one half is given.
bool verify_qor_prekey_bundle_adapter(const Call& call) {
  return adapt(
      call,
      [](const qor_zelvar_crypto::prekey_verify::QorZelvarPreKeyBundleResponse& bundle,
         OptionalText pinned_identity_b64url, std::optional<std::uint64_t> pinned_key_revision) {
        return commands::verify_qor_prekey_bundle(bundle, pinned_identity_b64url, pinned_key_revision);
      },
      Arg<qor_zelvar_crypto::prekey_verify::QorZelvarPreKeyBundleResponse>{"bundle"},
      Arg<OptionalText>{"pinnedIdentityB64url"}, Arg<std::optional<std::uint64_t>>{"pinnedKeyRevision"});
}

// Both arguments have the same type, so the compiler cannot notice a swap: inboxId must stay first
// in the Arg list, the lambda and the command call.
bool sign_inbox_consume_request_adapter(const Call& call) {
  return adapt(
      call,
      [](std::string_view inbox_id, std::string_view dk_fragment) {
        return commands::sign_inbox_consume_request(inbox_id, dk_fragment);
      },
      Arg<std::string_view>{"inboxId"}, Arg<std::string_view>{"dkFragment"});
}

bool seal_for_reverse_inbox_adapter(const Call& call) {
  return adapt(
      call, [](const SealReverseInboxRequest& req) { return commands::seal_for_reverse_inbox(req); },
      Arg<SealReverseInboxRequest>{"req"});
}

bool create_reverse_inbox_token_adapter(const Call& call) {
  return adapt(
      call,
      [](std::string_view inbox_id, std::uint64_t ttl_secs) {
        return commands::create_reverse_inbox_token(inbox_id, ttl_secs);
      },
      Arg<std::string_view>{"inboxId"}, Arg<std::uint64_t>{"ttlSecs"});
}

bool compute_blind_qor_id_adapter(const Call& call) {
  return adapt(
      call, [](std::string_view raw_qor_id) { return commands::compute_blind_qor_id(raw_qor_id); },
      Arg<std::string_view>{"rawQorId"});
}

}  // namespace qor_zelvar_native::adapters
