/*
 * Declares the entry points that the command table in bridge.cpp refers to. They share one
 * signature, a Call in and a bool out, because the table stores them as plain function pointers
 * and dispatch_command calls the one with the matching name and passes its result on. A new
 * command therefore needs a declaration here, a definition and a table entry, and its name must
 * fit the length limits that bridge.cpp checks at compile time.
 */
#pragma once
// One adapter per command, named after it. Each reads its arguments, runs the body, settles the call
// once and returns true. The adapters of one area live in src/bridge/adapters_<area>.cpp.
#include "qor_zelvar_native/bridge.hpp"

namespace qor_zelvar_native::adapters {

[[nodiscard]] bool zero_footprint_status_adapter(const Call& call);
[[nodiscard]] bool verify_qor_prekey_bundle_adapter(const Call& call);
[[nodiscard]] bool sign_inbox_consume_request_adapter(const Call& call);
[[nodiscard]] bool seal_for_reverse_inbox_adapter(const Call& call);
[[nodiscard]] bool create_reverse_inbox_token_adapter(const Call& call);
[[nodiscard]] bool load_team_credential_adapter(const Call& call);
[[nodiscard]] bool save_team_credential_adapter(const Call& call);
[[nodiscard]] bool save_ram_files_to_vault_adapter(const Call& call);
// The two pick_ adapters also pass call.chooser on, since their commands ask the user for a path.
[[nodiscard]] bool pick_vault_save_directory_adapter(const Call& call);
[[nodiscard]] bool pick_local_file_to_shred_adapter(const Call& call);
[[nodiscard]] bool shred_local_file_zero_trash_adapter(const Call& call);
[[nodiscard]] bool pack_multi_files_ram_adapter(const Call& call);
[[nodiscard]] bool unseal_v2_payload_adapter(const Call& call);
[[nodiscard]] bool derive_unseal_proof_v2_adapter(const Call& call);
[[nodiscard]] bool seal_v2_one_time_link_adapter(const Call& call);
[[nodiscard]] bool unseal_one_time_link_payload_adapter(const Call& call);
[[nodiscard]] bool seal_one_time_link_payload_adapter(const Call& call);
[[nodiscard]] bool seal_and_verify_demo_payload_adapter(const Call& call);
[[nodiscard]] bool compute_blind_qor_id_adapter(const Call& call);
[[nodiscard]] bool rendezvous_seal_for_peer_adapter(const Call& call);
[[nodiscard]] bool rendezvous_init_keypair_adapter(const Call& call);
[[nodiscard]] bool generate_rendezvous_session_adapter(const Call& call);

}  // namespace qor_zelvar_native::adapters
