// print_served_site: writes, as one JSON object on standard output, what the shell answers for the front
// end it embeds: the served content security policy, and for every embedded path the status, the
// response headers and the SHA-256 of the decompressed body, plus the answer to a path outside the table.
// The browser test serves the built front end with exactly these headers, so it checks the real policy
// rather than a copy of how it is put together. A test aid; it is not installed.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "qor_zelvar_native/shell/app_config.hpp"
#include "qor_zelvar_native/shell/assets.hpp"
#include "qor_zelvar_platform/hex.hpp"
#include "qor_zelvar_platform/json_writer.hpp"
#include "qor_zelvar_platform/sha2.hpp"

namespace {

namespace shell = qor_zelvar_native::shell;
namespace json = qor_zelvar_platform::json;

// No entry of the table can have this path: every embedded path names a file, never a folder.
constexpr std::string_view kPathOutsideTable = "/assets/";

void write_answer(json::Writer& out, const shell::AssetResponse& answer, std::string_view policy) {
  out.key("status");
  out.unsigned_integer(static_cast<std::uint64_t>(answer.status));
  out.key("headers");
  out.begin_array();
  for (const auto& [name, value] : shell::asset_response_headers(answer, policy)) {
    out.begin_array();
    out.string(name);
    out.string(value);
    out.end_array();
  }
  out.end_array();
  out.key("size");
  out.unsigned_integer(answer.body.size());
  out.key("sha256");
  out.string(qor_zelvar_platform::hex::encode(qor_zelvar_platform::sha2::sha256(answer.body)));
}

[[nodiscard]] std::string describe_site(const shell::ApplicationConfig& config) {
  shell::AssetServer server(config.assets);
  const std::string& policy = config.served_content_security_policy;
  json::Writer out;
  out.begin_object();
  out.key("policy");
  out.string(policy);
  out.key("entries");
  out.begin_array();
  for (const shell::AssetEntry& entry : config.assets.entries) {
    out.begin_object();
    out.key("path");
    out.string(entry.path);
    write_answer(out, server.respond(entry.path), policy);
    out.end_object();
  }
  out.end_array();
  out.key("outsideTable");
  out.begin_object();
  out.key("path");
  out.string(kPathOutsideTable);
  write_answer(out, server.respond(kPathOutsideTable), policy);
  out.end_object();
  out.end_object();
  return std::move(out).take();
}

}  // namespace

int main() {
  const std::expected<shell::ApplicationConfig, std::string> config =
      shell::build_application_config(shell::embedded_front_end(), shell::compiled_policy_settings());
  if (!config) {
    std::fprintf(stderr, "print_served_site: %s\n", config.error().c_str());
    return 1;
  }
  const std::string description = describe_site(*config);
  if (std::fwrite(description.data(), 1, description.size(), stdout) != description.size() ||
      std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "print_served_site: cannot write to standard output\n");
    return 1;
  }
  return 0;
}
