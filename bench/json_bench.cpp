// The JSON reader and writer on the command bridge's long string arguments: a base64 text of 1 MiB and
// 64 MiB of binary data (about 1.4 MB and 90 MB of text), read from a request line and written into an
// answer. Throughput counts the bytes of the string.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qor_zelvar_platform/base64.hpp"
#include "qor_zelvar_platform/json_value.hpp"
#include "qor_zelvar_platform/json_writer.hpp"

#include "bench_payloads.hpp"

namespace {

namespace json = qor_zelvar_platform::json;
namespace base64 = qor_zelvar_platform::base64;

std::string base64_text_of(std::size_t binary_size) {
  return base64::encode(qz_bench::incompressible(binary_size), base64::Variant::Standard);
}

std::string request_line(const std::string& argument) {
  json::Writer writer;
  writer.begin_object();
  writer.key("cmd");
  writer.string("seal_v2_one_time_link");
  writer.key("args");
  writer.begin_object();
  writer.key("req");
  writer.begin_object();
  writer.key("payloadBytesB64");
  writer.string(argument);
  writer.key("mimeType");
  writer.string("application/octet-stream");
  writer.end_object();
  writer.end_object();
  writer.end_object();
  return std::move(writer).take();
}

void set_bytes_processed(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_JsonParseLongStringArgument(benchmark::State& state) {
  const std::string argument = base64_text_of(static_cast<std::size_t>(state.range(0)));
  const std::string line = request_line(argument);
  for (auto _ : state) {
    auto document = json::parse(std::string_view(line));
    if (!document) {
      state.SkipWithError(document.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(document);
  }
  set_bytes_processed(state, argument.size());
}
BENCHMARK(BM_JsonParseLongStringArgument)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_JsonWriteLongStringAnswer(benchmark::State& state) {
  const std::string argument = base64_text_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    json::Writer writer;
    writer.begin_object();
    writer.key("wireBytesB64");
    writer.string(argument);
    writer.end_object();
    auto text = std::move(writer).take();
    benchmark::DoNotOptimize(text);
  }
  set_bytes_processed(state, argument.size());
}
BENCHMARK(BM_JsonWriteLongStringAnswer)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
