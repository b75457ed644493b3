// The one-time link commands as the page calls them (an invoke message through the dispatcher, JSON and
// base64 in and out) and their bodies alone, beside the library seal and unseal they wrap, so that the cost
// of the command layer (base64, JSON, re-reading the wire header, SHA-256 of the wire bytes) shows on its
// own; and the base64 codec beside OpenSSL's block codec over the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qor_zelvar_crypto/envelope/seal_v2.hpp"
#include "qor_zelvar_crypto/hybrid_kem.hpp"
#include "qor_zelvar_native/app_handle.hpp"
#include "qor_zelvar_native/bridge.hpp"
#include "qor_zelvar_native/chooser.hpp"
#include "qor_zelvar_native/commands/link.hpp"
#include "qor_zelvar_native/shell/invoke.hpp"
#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/json_value.hpp"
#include "qor_zelvar_platform/json_writer.hpp"

#include "bench_payloads.hpp"

namespace {

namespace commands = qor_zelvar_native::commands;
namespace envelope = qor_zelvar_crypto::envelope;
namespace hybrid_kem = qor_zelvar_crypto::hybrid_kem;
namespace base64 = qor_zelvar_platform::base64;
namespace json = qor_zelvar_platform::json;

using qz_bench::incompressible;

// Times the same link work at three depths so that rows can be compared: whole JSON messages
// through the dispatcher, the command functions called directly, and the library seal and unseal
// on raw bytes. Each benchmark prepares its input before its loop, so payload generation, message
// building and, for the unseal runs, the sealing itself stay out of the timing. The helpers keep
// file name, MIME type and policy alike across the depths. Throughput is counted in binary payload
// bytes throughout, even where the code handles the longer base64 text.
qor_zelvar_native::SealV2OneTimeRequest link_request(const std::vector<std::uint8_t>& payload, bool compress) {
  qor_zelvar_native::SealV2OneTimeRequest req;
  req.payload_bytes_b64 = base64::encode(payload, base64::Variant::Standard);
  req.mime_type = "application/octet-stream";
  req.file_name = "payload.bin";
  req.ttl_secs = 3600;
  req.receiver_origin = "https://relay.example";
  req.compress_offline = compress;
  return req;
}

// The policy that the command gives the library seal.
envelope::SealPolicyV2 link_policy() {
  // This expiry lies 2,300,000,000 seconds after the 1,700,000,000 that BM_UnsealV2LibraryAlone
  // passes as the current time, so the envelope is still live there. Moving either number past the
  // other would turn that run into a test of expiry. The shard requirement is why that benchmark
  // also has to hand the server shard back.
  return {.expires_at_unix = 4'000'000'000,
          .burn_on_receive = true,
          .view_only_no_save = false,
          .requires_server_shard = true};
}

// Uses the same MIME type and file name as link_request, so the metadata adds the same text to the
// library runs as to the command runs. The fixed time keeps the input equal from run to run.
envelope::PayloadMetadata binary_metadata() {
  envelope::PayloadMetadata m;
  m.mime_type = "application/octet-stream";
  m.file_name = "payload.bin";
  m.sent_at_unix = 1'700'000'000;
  return m;
}

// Call this after the loop, when the iteration count is final. Ten iterations over 1 << 20 bytes
// report 10,485,760 bytes, whatever the length of the base64 text.
void set_bytes_processed(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Second argument: the compression wish. With it, incompressible data still pays one gzip attempt.
void BM_SealV2OneTimeLinkCommand(benchmark::State& state) {
  // Built once, so encoding the payload to base64 is not timed; what the command does with that
  // text is.
  const auto req = link_request(incompressible(static_cast<std::size_t>(state.range(0))), state.range(1) != 0);
  for (auto _ : state) {
    auto link = commands::seal_v2_one_time_link(req);
    if (!link) {
      // A refused request ends the run with the command's own message, so the failure path is
      // never reported as a speed.
      state.SkipWithError(link.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(link);
  }
  set_bytes_processed(state);
}
// The pairs are payload bytes and compression wish. BM_SealV2LibraryAlone uses the same four, so
// subtracting its rows from these gives the cost of the command layer.
BENCHMARK(BM_SealV2OneTimeLinkCommand)
    ->Args({1 << 20, 0})
    ->Args({64 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({64 << 20, 1})
    ->Unit(benchmark::kMillisecond);

// The page's message for seal_v2_one_time_link, as the host object sends it.
std::string seal_message(const std::vector<std::uint8_t>& payload) {
  // Three objects are nested here: the message with cmd and args, args with req, and req with the
  // fields that link_request sets, under camelCase keys. A field changed in one of the two
  // builders must change in the other, or the rows stop being comparable.
  json::Writer writer;
  writer.begin_object();
  writer.key("cmd");
  writer.string("seal_v2_one_time_link");
  writer.key("args");
  writer.begin_object();
  writer.key("req");
  writer.begin_object();
  writer.key("payloadBytesB64");
  writer.string(base64::encode(payload, base64::Variant::Standard));
  writer.key("mimeType");
  writer.string("application/octet-stream");
  writer.key("fileName");
  writer.string("payload.bin");
  writer.key("ttlSecs");
  writer.unsigned_integer(3600);
  writer.key("receiverOrigin");
  writer.string("https://relay.example");
  writer.key("compressOffline");
  // Compression stays off, so these runs belong beside the command rows whose second argument is
  // 0.
  writer.boolean(false);
  writer.end_object();
  writer.end_object();
  writer.end_object();
  // Taking the text consumes the writer, hence the move.
  return std::move(writer).take();
}

// The result record inside an answer {"ok": …}.
std::optional<json::Document> resolved_record(const std::string& answer) {
  auto document = json::parse(std::string_view(answer));
  // Text that does not parse and an answer without "ok" both give nullopt. A caller that gets a
  // document may therefore look up "ok" and dereference it without a further check.
  if (!document || !document->root().find("ok")) return std::nullopt;
  return std::move(*document);
}

// Answers one invoke message per iteration, as the shell does for the page.
void answer_each_iteration(benchmark::State& state, const std::string& message, const qor_zelvar_native::AppHandle& app,
                           const qor_zelvar_native::Chooser& chooser) {
  for (auto _ : state) {
    auto answer = qor_zelvar_native::shell::answer_invoke_message(message, qor_zelvar_native::dispatch_command, app,
                                                                  chooser);
    // Compares just the first six characters instead of parsing, because a parse of a 64 MiB
    // answer would be added to the measured time. It relies on the error answer starting with
    // exactly this text, with no space before or inside it.
    if (answer.starts_with(R"({"err")")) {
      state.SkipWithError(answer.c_str());
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  set_bytes_processed(state);
}

void BM_SealV2OneTimeLinkInvoke(benchmark::State& state) {
  // The message is complete before timing starts; reading its JSON and the base64 inside it
  // happens in each iteration.
  const std::string message = seal_message(incompressible(static_cast<std::size_t>(state.range(0))));
  const qor_zelvar_native::AppHandle app;
  const qor_zelvar_native::NullChooser chooser;
  answer_each_iteration(state, message, app, chooser);
}
BENCHMARK(BM_SealV2OneTimeLinkInvoke)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_UnsealV2PayloadInvoke(benchmark::State& state) {
  const qor_zelvar_native::AppHandle app;
  const qor_zelvar_native::NullChooser chooser;
  // Seals once through the same dispatcher to obtain a genuine link, outside the timing.
  const std::string sealed = qor_zelvar_native::shell::answer_invoke_message(
      seal_message(incompressible(static_cast<std::size_t>(state.range(0)))), qor_zelvar_native::dispatch_command,
      app, chooser);
  const auto link = resolved_record(sealed);
  if (!link) {
    // The answer may hold tens of megabytes of base64, so the error shows at most its first 200
    // characters.
    state.SkipWithError(sealed.substr(0, 200).c_str());
    return;
  }
  // Dereferencing is valid because resolved_record returned a document, which it does only when
  // "ok" is present.
  const json::Value record = *link->root().find("ok");
  json::Writer writer;
  writer.begin_object();
  writer.key("cmd");
  writer.string("unseal_v2_payload");
  writer.key("args");
  writer.begin_object();
  for (const char* key : {"wireBytesB64", "dkFragment", "serverShardKsHex"}) {
    // The seal result and the unseal request name the wire bytes differently: wireBytesB64 is
    // read, wireOrJsonB64 is written. The other two keys pass through unchanged.
    writer.key(std::string_view(key) == "wireBytesB64" ? "wireOrJsonB64" : key);
    writer.string(record.find(key)->as_string().value_or(""));
  }
  // Marks the wire text as the binary form, like the literal true in BM_UnsealV2PayloadCommand.
  writer.key("isBinaryV2");
  writer.boolean(true);
  writer.end_object();
  writer.end_object();
  const std::string message = std::move(writer).take();
  answer_each_iteration(state, message, app, chooser);
}
BENCHMARK(BM_UnsealV2PayloadInvoke)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_SealV2LibraryAlone(benchmark::State& state) {
  // One key pair serves all iterations, so generating it is not part of the measured seal.
  const auto pair = hybrid_kem::HybridKeyPair::generate();
  const auto payload = incompressible(static_cast<std::size_t>(state.range(0)));
  const auto meta = binary_metadata();
  const auto policy = link_policy();
  for (auto _ : state) {
    // Mode id and policy match the one-time link, and the payload goes in as raw bytes with no
    // base64 step.
    auto report = envelope::seal_v2_binary_with_report(*pair, commands::kOneTimeLinkModeId, meta, payload, policy,
                                                       std::nullopt, std::nullopt, state.range(1) != 0, false);
    benchmark::DoNotOptimize(report);
  }
  set_bytes_processed(state);
}
BENCHMARK(BM_SealV2LibraryAlone)
    ->Args({1 << 20, 0})
    ->Args({64 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({64 << 20, 1})
    ->Unit(benchmark::kMillisecond);

void BM_UnsealV2PayloadCommand(benchmark::State& state) {
  // One link is sealed without compression and then opened in every iteration. This works only
  // while unsealing leaves the link usable for another open, even though its policy says burn on
  // receive.
  const auto link =
      commands::seal_v2_one_time_link(link_request(incompressible(static_cast<std::size_t>(state.range(0))), false));
  if (!link) {
    state.SkipWithError(link.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto opened = commands::unseal_v2_payload(link->wire_bytes_b64, true, link->dk_fragment, std::nullopt,
                                              link->server_shard_ks_hex);
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(opened);
  }
  set_bytes_processed(state);
}
BENCHMARK(BM_UnsealV2PayloadCommand)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_UnsealV2LibraryAlone(benchmark::State& state) {
  const auto pair = hybrid_kem::HybridKeyPair::generate();
  const auto payload = incompressible(static_cast<std::size_t>(state.range(0)));
  const auto report =
      envelope::seal_v2_binary_with_report(*pair, commands::kOneTimeLinkModeId, binary_metadata(), payload,
                                           link_policy(), std::nullopt, std::nullopt, false, false);
  // The loop dereferences both the report and its shard, so both must exist first; the shard is
  // there because link_policy asks for one.
  if (!report || !report->server_shard) {
    state.SkipWithError("seal failed");
    return;
  }
  for (auto _ : state) {
    // The current time equals the metadata's sending time and lies before the expiry. The
    // decompression ceiling is the commands' own constant, so both unseal paths work under the
    // same limit.
    auto opened = envelope::unseal_v2_binary(*pair, report->wire_bytes, std::nullopt, report->server_shard->span(),
                                             1'700'000'000, commands::kUnsealDecompressionCeilingBytes);
    benchmark::DoNotOptimize(opened);
  }
  set_bytes_processed(state);
}
BENCHMARK(BM_UnsealV2LibraryAlone)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_Base64EncodeStandard(benchmark::State& state) {
  const auto payload = incompressible(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The result string is allocated anew in each iteration, a cost that BM_OpenSslEncodeBlock
    // avoids by reusing its buffer.
    auto text = base64::encode(payload, base64::Variant::Standard);
    benchmark::DoNotOptimize(text);
  }
  set_bytes_processed(state);
}
BENCHMARK(BM_Base64EncodeStandard)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_Base64DecodeStandard(benchmark::State& state) {
  // For 1 MiB of data this text has 1,398,104 characters, but the reported rate counts the
  // 1,048,576 decoded bytes, so encode and decode rates compare directly.
  const std::string text =
      base64::encode(incompressible(static_cast<std::size_t>(state.range(0))), base64::Variant::Standard);
  for (auto _ : state) {
    auto bytes = base64::decode(text, base64::Variant::Standard);
    benchmark::DoNotOptimize(bytes);
  }
  set_bytes_processed(state);
}
BENCHMARK(BM_Base64DecodeStandard)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_Base64DecodeSecretStandard(benchmark::State& state) {
  const std::string text =
      base64::encode(incompressible(static_cast<std::size_t>(state.range(0))), base64::Variant::Standard);
  for (auto _ : state) {
    // Text and sizes equal those of BM_Base64DecodeStandard, so the gap between the two is the
    // price of the secret variant.
    auto bytes = base64::decode_secret(text, base64::Variant::Standard);
    benchmark::DoNotOptimize(bytes);
  }
  set_bytes_processed(state);
}
BENCHMARK(BM_Base64DecodeSecretStandard)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// OpenSSL's block codec (no strictness checks, no error offsets): a floor for the two above.
void BM_OpenSslEncodeBlock(benchmark::State& state) {
  const auto payload = incompressible(static_cast<std::size_t>(state.range(0)));
  // Four characters for each started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. For 1,048,576 bytes that is 349,526 groups, so 1,398,105 bytes.
  std::vector<unsigned char> out((payload.size() + 2) / 3 * 4 + 1);
  for (auto _ : state) {
    const int written = EVP_EncodeBlock(out.data(), payload.data(), static_cast<int>(payload.size()));
    benchmark::DoNotOptimize(written);
    // Passing the pointer out keeps the compiler from discarding the writes to the buffer.
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes_processed(state);
}
BENCHMARK(BM_OpenSslEncodeBlock)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_OpenSslDecodeBlock(benchmark::State& state) {
  const std::string text =
      base64::encode(incompressible(static_cast<std::size_t>(state.range(0))), base64::Variant::Standard);
  // EVP_DecodeBlock writes three bytes for every four characters and does not drop those that
  // stand for padding. The 1,398,104 characters of the 1 MiB case need 1,048,578 bytes, two more
  // than the payload.
  std::vector<unsigned char> out(text.size() / 4 * 3);
  for (auto _ : state) {
    const int written =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes_processed(state);
}
BENCHMARK(BM_OpenSslDecodeBlock)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
