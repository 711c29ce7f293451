// Time per dispatch of a plain command with a small argument object.
#include <benchmark/benchmark.h>

#include "app/command_table.h"

namespace {

constexpr app::ArgSpec kArgs[] = {{"relPath", app::ArgType::Text}};
// The index in a.text(0) is the position in kArgs. For the benchmark's path, "Notes/Some note.md",
// the handler returns 18, so nearly all the time measured is dispatch.
const app::Command kBenchCommands[] = {
    {"bench_echo", kArgs, app::Runs::Plain,
     [](app::Args& a) -> app::CommandResult { return base::json(a.text(0).size()); }},
};

void BM_DispatchPlainCommand(benchmark::State& state) {
  app::set_test_commands(kBenchCommands);
  // "force" has no entry in kArgs, so the dispatcher also meets an undeclared argument.
  const std::string args = R"({"relPath":"Notes/Some note.md","force":false})";
  for (auto _ : state) {
    app::invoke_handler_entry("bench_echo", std::string_view(args), [](app::Reply r) { benchmark::DoNotOptimize(r); });
  }
  // Clears the test commands so they do not stay registered for the next benchmark.
  app::set_test_commands({});
}
BENCHMARK(BM_DispatchPlainCommand);

void BM_FindCommand(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(app::find_command("sync_verify_and_log_in"));
}
BENCHMARK(BM_FindCommand);

}  // namespace

BENCHMARK_MAIN();
