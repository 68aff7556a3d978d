#include "commands/git/run_git.hpp"

#include <optional>
#include <utility>

#include "common/process_group.hpp"
#include "common/utf8.hpp"

namespace tessary::commands::git {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string trim_end(std::string text) {
  const auto end = text.find_last_not_of(kWhiteSpace);
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string trim_both(std::string text) {
  text = trim_end(std::move(text));
  text.erase(0, std::min(text.size(), text.find_first_not_of(kWhiteSpace)));
  return text;
}

std::string duration_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

std::vector<std::string> git_argv(std::string_view folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"-C", std::string(folder), "--no-optional-locks", "-c", "core.fsmonitor=false",
                                "--literal-pathspecs"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Result<GitOutput> run_git_capped(std::string_view folder, const std::vector<std::string>& args,
                                 const GitLimits& limits) {
  // git takes an empty "-C" as "stay where you are": the program's own folder must never count.
  if (folder.empty()) return fail("Failed to run git: no folder given");
  process::LaunchSpec spec{"git", git_argv(folder, args), process::current_environment(), {}};
  auto group = process::ProcessGroup::spawn(spec);
  if (!group) return fail("Failed to run git: " + group.error());
  process::CapturedRun run = process::capture_to_end(*group, limits.time_limit, limits.output_cap);
  if (run.ending == process::CapturedRun::Ending::timed_out) {
    group->reap();
    return fail("git did not finish within " + duration_text(limits.time_limit));
  }
  group->reap();
  if (!run.status.succeeded()) return fail(trim_both(decode_utf8_lossy(run.err)));
  std::string text = decode_utf8_lossy(run.out);
  if (limits.trim_output_end) text = trim_end(std::move(text));
  return GitOutput{std::move(text), run.out_dropped};
}

Result<std::string> run_git(std::string_view folder, const std::vector<std::string>& args, const GitLimits& limits) {
  auto output = run_git_capped(folder, args, limits);
  if (!output) return fail(std::move(output.error()));
  if (!output->complete()) return fail(std::string(kGitOutputTooLarge));
  return std::move(output->text);
}

}  // namespace tessary::commands::git
