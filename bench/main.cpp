// Entry point of shiye_bench. Besides Google Benchmark's own flags it takes
//   --generate=100k,1m   generate (or confirm) the cached journals and exit.
// Journals are generated on first use, outside any timed region.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "journal_fixture.h"

namespace {

// Generates the journals named in a comma-separated list; 0 on success.
int generate_only(std::string_view labels) {
  using shiye::bench::journal_sizes;
  while (!labels.empty()) {
    const std::size_t comma = labels.find(',');
    const std::string_view label = labels.substr(0, comma);
    labels = comma == std::string_view::npos ? std::string_view() : labels.substr(comma + 1);
    bool known = false;
    for (const auto& size : journal_sizes()) {
      if (size.label != label) {
        continue;
      }
      known = true;
      auto dir = shiye::bench::ensure_journal(size);
      if (!dir.ok()) {
        std::fprintf(stderr, "%s: %s\n", size.label.c_str(), dir.error().c_str());
        return 1;
      }
      auto stamp = shiye::bench::read_stamp(*dir);
      if (stamp.ok()) {
        std::printf(
            "%s: %s, %lld entries (%lld processed), %lld summaries, generated in %.1f s, "
            "%.1f MiB\n",
            size.label.c_str(), dir->c_str(), static_cast<long long>(stamp->entries),
            static_cast<long long>(stamp->processed), static_cast<long long>(stamp->summaries),
            stamp->seconds, static_cast<double>(stamp->db_bytes) / (1024.0 * 1024.0));
      }
    }
    if (!known) {
      std::fprintf(stderr, "unknown journal size: %.*s\n", static_cast<int>(label.size()),
                   label.data());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Generated timestamps are local times; fix the zone so that every run
  // produces the same journal.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();

  std::vector<char*> args;
  std::string generate;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--generate=")) {
      generate = arg.substr(std::string_view("--generate=").size());
    } else {
      args.push_back(argv[i]);
    }
  }
  if (!generate.empty()) {
    return generate_only(generate);
  }

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
    return 1;
  }
  benchmark::AddCustomContext("journal_data", shiye::bench::data_root().string());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  shiye::bench::release_journals();
  return 0;
}
