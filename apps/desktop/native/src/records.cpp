/*
 * Parses credential bytes as JSON into a record and hands a parse failure on as its text.
 */
#include "qor_zelvar_native/records.hpp"

namespace qor_zelvar_native {

std::expected<TeamCredentialDto, std::string> read_team_credential_text(std::span<const std::uint8_t> bytes) {
  auto record = qor_zelvar_platform::json::read<TeamCredentialDto>(bytes);
  if (!record) return std::unexpected(record.error().text());
  return std::move(*record);
}

}  // namespace qor_zelvar_native
