// Router dispatch (name lookup plus argument reading, and a whole synchronous request) and the
// reply body of a large snippet list.
#include <benchmark/benchmark.h>

#include "app/router.hpp"

namespace tessary::app {
namespace {

// Times the stages of a routed command separately: finding its name, reading its arguments, and a
// whole dispatch with its reply. It then writes one generated snippet list by two routes, straight
// to JSON text and through the router's reply value. Arguments and lists are prepared before the
// timed loops, so only the stage under test is counted.
void BM_LookupAndReadArguments(benchmark::State& state, const char* name, const char* arguments) {
  const Json args = Json::parse(arguments);
  for (auto _ : state) {
    // The index is dereferenced unchecked, so a captured name must exist in the command table.
    auto index = find_command(name);
    auto read = read_arguments(command_table()[*index], args);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK_CAPTURE(BM_LookupAndReadArguments, get_snippet, "get_snippet",
                  R"({"id":"snp-6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f"})");
BENCHMARK_CAPTURE(BM_LookupAndReadArguments, resize_terminal, "resize_terminal",
                  R"({"sessionId":"0f6b3c1e-2d4a-4e8f-9a7b-1c2d3e4f5a6b","cols":120,"rows":40})");
BENCHMARK_CAPTURE(BM_LookupAndReadArguments, create_snippet, "create_snippet",
                  R"({"input":{"title":"Tail logs","command":"tail -f ${file}","folderId":"folder-1",
                      "tagIds":["tag-1","tag-2"],"notes":"follow","isPinned":false,
                      "variables":[{"name":"file","description":null,"defaultValue":"app.log","options":[],"type":"text"}]}})");

void BM_LookupOnly(benchmark::State& state) {
  const std::array<std::string_view, 4> names = {"get_tags", "request_accessibility_permission", "get_snippets_by_tag",
                                                 "no_such_command"};
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask cycles through 0, 1, 2, 3 and back, so i = 5 picks names[1]. It works only while
    // the array has four entries. The last name measures a miss.
    benchmark::DoNotOptimize(find_command(names[i++ & 3]));
  }
}
BENCHMARK(BM_LookupOnly);

void BM_DispatchSyncRequest(benchmark::State& state) {
  Runtime runtime(1, 1);
  Router router(runtime);
  // A trivial handler, so that the time is spent on routing and not on work.
  router.bind("get_snippet", [](const std::string& id) { return id.size(); });
  const Json args = Json::parse(R"({"id":"snp-6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f"})");
  std::size_t answered = 0;
  for (auto _ : state) {
    router.dispatch("get_snippet", args, {"main"}, [&](bool ok, ReplyValue value) {
      answered += ok;
      benchmark::DoNotOptimize(value);
    });
  }
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_DispatchSyncRequest);

std::vector<models::SnippetWithTags> make_snippets(std::size_t count) {
  std::vector<models::SnippetWithTags> list(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& s = list[i];
    // Adding 100000000 keeps the number nine digits wide, so every id has the same length.
    s.id = "snp-" + std::to_string(100000000 + i) + "-4b5a-4c7d-8e9f-0a1b2c3d4e5f";
    s.title = "Deploy service " + std::to_string(i);
    // The quotes and the tab make the writers escape characters; the notes below add multi-byte
    // UTF-8.
    s.command = "kubectl rollout restart deployment/${name} -n \"${namespace}\"\t# restart";
    // The different divisors mix set and unset fields: item 12 has a folder, notes and variables,
    // while item 5 has none of them.
    if (i % 2 == 0) s.folder_id = "folder-6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f";
    if (i % 3 == 0) s.notes = "Restarts the pods one by one; caf\xC3\xA9 \xE2\x9C\x93";
    s.is_pinned = i % 10 == 0;
    if (i % 4 == 0) {
      s.variables = std::vector<models::SnippetVariable>{
          {"name", "deployment", "web", {}, models::VariableType::kText},
          {"namespace", std::nullopt, std::nullopt, {"dev", "prod"}, std::nullopt}};
    }
    s.created_at = 1700000000000 + static_cast<std::int64_t>(i);
    s.updated_at = s.created_at + 1000;
    s.tag_ids = {"tag-0b1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f", "tag-1b1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f"};
  }
  return list;
}

void BM_WriteSnippetListText(benchmark::State& state) {
  const auto list = make_snippets(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = models::to_json_text(list);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteSnippetListText)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same list as the router's reply value, dumped to text as the host does.
void BM_WriteSnippetListReplyValue(benchmark::State& state) {
  const auto list = make_snippets(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Building the reply value is timed along with the dump. The arguments mean no indentation,
    // non-ASCII text left as UTF-8, and invalid bytes replaced instead of throwing.
    std::string text = to_reply_value(list).dump(-1, ' ', false, Json::error_handler_t::replace);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteSnippetListReplyValue)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessary::app
