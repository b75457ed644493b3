/*
 * Finds the adapter for a command name and builds the texts for refused calls. One constant table
 * pairs names with adapters; the list of names and an index by name length are computed from it at
 * compile time, so they cannot drift apart from it. dispatch_command takes its candidates from the
 * length index, compares the full name and leaves the rest, settling included, to the adapter. The
 * bridge_detail helpers at the end serve the layer on which the adapters are built.
 */
#include "qor_zelvar_native/bridge.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "bridge/adapter.hpp"
#include "bridge/adapters.hpp"

namespace qor_zelvar_native {
namespace {

using Adapter = bool (*)(const Call&);

struct Command {
  std::string_view name;
  Adapter adapter;
};

// In the order the commands are registered with the shell.
constexpr std::array kCommands = {
    Command{"zero_footprint_status", &adapters::zero_footprint_status_adapter},
    Command{"verify_qor_prekey_bundle", &adapters::verify_qor_prekey_bundle_adapter},
    Command{"sign_inbox_consume_request", &adapters::sign_inbox_consume_request_adapter},
    Command{"seal_for_reverse_inbox", &adapters::seal_for_reverse_inbox_adapter},
    Command{"create_reverse_inbox_token", &adapters::create_reverse_inbox_token_adapter},
    Command{"load_team_credential", &adapters::load_team_credential_adapter},
    Command{"save_team_credential", &adapters::save_team_credential_adapter},
    Command{"save_ram_files_to_vault", &adapters::save_ram_files_to_vault_adapter},
    Command{"pick_vault_save_directory", &adapters::pick_vault_save_directory_adapter},
    Command{"pick_local_file_to_shred", &adapters::pick_local_file_to_shred_adapter},
    Command{"shred_local_file_zero_trash", &adapters::shred_local_file_zero_trash_adapter},
    Command{"pack_multi_files_ram", &adapters::pack_multi_files_ram_adapter},
    Command{"unseal_v2_payload", &adapters::unseal_v2_payload_adapter},
    Command{"derive_unseal_proof_v2", &adapters::derive_unseal_proof_v2_adapter},
    Command{"seal_v2_one_time_link", &adapters::seal_v2_one_time_link_adapter},
    Command{"unseal_one_time_link_payload", &adapters::unseal_one_time_link_payload_adapter},
    Command{"seal_one_time_link_payload", &adapters::seal_one_time_link_payload_adapter},
    Command{"seal_and_verify_demo_payload", &adapters::seal_and_verify_demo_payload_adapter},
    Command{"compute_blind_qor_id", &adapters::compute_blind_qor_id_adapter},
    Command{"rendezvous_seal_for_peer", &adapters::rendezvous_seal_for_peer_adapter},
    Command{"rendezvous_init_keypair", &adapters::rendezvous_init_keypair_adapter},
    Command{"generate_rendezvous_session", &adapters::generate_rendezvous_session_adapter},
};

constexpr std::array<std::string_view, kCommands.size()> kCommandNames = [] {
  std::array<std::string_view, kCommands.size()> names{};
  for (std::size_t index = 0; index < kCommands.size(); ++index) names[index] = kCommands[index].name;
  return names;
}();

// Names are matched by length first, so an unknown name costs at most a few comparisons and a name
// of a length no command has costs none.
constexpr std::size_t kShortestName = 17;
constexpr std::size_t kLongestName = 28;
// Reached by the 20-character names: load_team_credential, save_team_credential,
// pack_multi_files_ram and compute_blind_qor_id. A fifth one needs a larger value here.
constexpr std::size_t kMostNamesOfOneLength = 4;

// Holds positions in kCommands. Just the first count slots are filled; the rest stay zero and must
// not be read as command 0.
struct NamesOfOneLength {
  std::array<std::uint8_t, kMostNamesOfOneLength> commands{};
  std::size_t count = 0;
};

// Entry 0 stands for names of kShortestName characters. For example, unseal_v2_payload has 17
// characters and position 12, so by_length[0] gets 12, while by_length[3] collects positions 5, 6,
// 11 and 18 for the 20-character names.
constexpr auto kCommandsByLength = [] {
  std::array<NamesOfOneLength, kLongestName - kShortestName + 1> by_length{};
  for (std::size_t index = 0; index < kCommands.size(); ++index) {
    NamesOfOneLength& names = by_length[kCommands[index].name.size() - kShortestName];
    names.commands[names.count++] = static_cast<std::uint8_t>(index);
  }
  return by_length;
}();

// Checks that each name lies within the length limits and that the index holds as many entries as
// the table, so a command that dispatch could not find stops the build.
constexpr bool names_fit_their_lengths() {
  for (const Command& command : kCommands) {
    if (command.name.size() < kShortestName || command.name.size() > kLongestName) return false;
  }
  std::size_t counted = 0;
  for (const NamesOfOneLength& names : kCommandsByLength) counted += names.count;
  return counted == kCommands.size();
}
static_assert(names_fit_their_lengths());

}  // namespace

// The first settlement wins and later ones have no effect. The flag is set before deliver_ runs,
// so a settle made from inside the delivery is ignored too. Without a deliver_ the call still
// counts as settled.
void Responder::settle(Settlement settlement, std::string json_text) {
  if (settled_) return;
  settled_ = true;
  if (deliver_) deliver_(settlement, std::move(json_text));
}

// False means that no command has this name and no adapter has run, so nothing has been settled
// here.
bool dispatch_command(const Call& call) {
  const std::size_t length = call.name.size();
  // Must come before the subtraction below, which would wrap for a shorter name and reach past the
  // index for a longer one.
  if (length < kShortestName || length > kLongestName) return false;
  const NamesOfOneLength& candidates = kCommandsByLength[length - kShortestName];
  for (std::size_t slot = 0; slot < candidates.count; ++slot) {
    const Command& command = kCommands[candidates.commands[slot]];
    if (command.name == call.name) return command.adapter(call);
  }
  return false;
}

std::span<const std::string_view> command_names() noexcept {
  return kCommandNames;
}

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

// For command "unseal_v2_payload" and key "pin" the text reads: invalid args `pin` for command
// `unseal_v2_payload`: command unseal_v2_payload missing required key pin.
std::string missing_argument_text(std::string_view command, std::string_view key) {
  return invalid_argument_text(command, key,
                               "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

namespace bridge_detail {

std::string json_string(std::string_view text) {
  json::Writer writer;
  writer.string(text);
  return std::move(writer).take();
}

// Reads the value as a string just to get the reader's own error text; a value that does read as a
// string gives an empty text.
std::string text_refusal(json::Value not_a_string) {
  auto read = json::read_value<std::string>(not_a_string);
  return read ? std::string() : read.error().text();
}

// Arguments that are not a JSON object are treated like an object without the key.
std::optional<json::Value> argument_value(const Call& call, std::string_view key) {
  if (call.args.kind() != json::Kind::Object) return std::nullopt;
  return call.args.find(key);
}

}  // namespace bridge_detail
}  // namespace qor_zelvar_native
