#include "commands/git/run_git.hpp"

#include <map>
#include <optional>
#include <set>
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

namespace {

// One run of git with `argv` after "git": its outputs, or the error when it could not start or
// ran past the time limit.
Result<process::CapturedRun> capture(const std::vector<std::string>& argv, const GitLimits& limits) {
  process::LaunchSpec spec{"git", argv, process::current_environment(), {}};
  auto group = process::ProcessGroup::spawn(spec);
  if (!group) return fail("Failed to run git: " + group.error());
  process::CapturedRun run = process::capture_to_end(*group, limits.time_limit, limits.output_cap);
  group->reap();
  if (run.ending == process::CapturedRun::Ending::timed_out) {
    return fail("git did not finish within " + duration_text(limits.time_limit));
  }
  return run;
}

constexpr std::string_view kHooksPath = "core.hookspath";

// The settings that name a program, with what stands in for a repository's own value: the value
// of the user's or the system's configuration when there is one, else git's own default (empty
// for a filter: no filter runs).
std::optional<std::string_view> program_default(std::string_view key) {
  if (key == "gpg.program" || key == "gpg.openpgp.program") return "gpg";
  if (key == "gpg.x509.program") return "gpgsm";
  // Hooks run only where git writes, but a diff may rewrite the index on its own (a file whose
  // stat changed and whose text did not), which runs post-index-change. Without a folder of the
  // user's, hooks are looked for where none can be (the default is the repository's own folder).
  if (key == kHooksPath) return "/dev/null";
  if (key == "gpg.ssh.program") return "ssh-keygen";
  if (key.starts_with("filter.") &&
      (key.ends_with(".clean") || key.ends_with(".smudge") || key.ends_with(".process"))) {
    return "";
  }
  return std::nullopt;
}

bool is_repository_scope(std::string_view scope) { return scope == "local" || scope == "worktree"; }

}  // namespace

std::string_view take_nul_field(std::string_view& rest) {
  const auto end = std::min(rest.find('\0'), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(std::min(end + 1, rest.size()));
  return field;
}

Result<std::vector<std::string>> repository_program_overrides(std::string_view folder) {
  // Listing the configuration reads its files (includes too) and runs nothing.
  auto listed = capture(git_argv(folder, {"config", "--list", "--show-scope", "-z"}), {});
  if (!listed) return fail(std::move(listed.error()));
  if (!listed->status.succeeded()) return fail(trim_both(decode_utf8_lossy(listed->err)));
  // Entries are "scope NUL key LF value NUL" (or "key NUL" for a key without a value).
  struct Setting {
    bool set_by_repository = false;
    std::optional<std::string> outside_value;
  };
  std::map<std::string, Setting> settings;
  std::string_view rest = listed->out;
  while (!rest.empty()) {
    const std::string_view scope = take_nul_field(rest);
    const std::string_view entry = take_nul_field(rest);
    const auto newline = entry.find('\n');
    const std::string key(entry.substr(0, newline));
    if (!program_default(key)) continue;
    Setting& setting = settings[key];
    if (is_repository_scope(scope)) {
      setting.set_by_repository = true;
    } else {
      setting.outside_value = std::string(newline == std::string_view::npos ? "" : entry.substr(newline + 1));
    }
  }
  // The repository's hooks folder is its own even when its configuration does not name one.
  settings[std::string(kHooksPath)].set_by_repository |= !settings[std::string(kHooksPath)].outside_value;
  std::vector<std::string> overrides;
  std::set<std::string> filters;
  for (const auto& [key, setting] : settings) {
    if (!setting.set_by_repository) continue;
    // "-c" splits at the first "=": a name holding one could not be overridden, so nothing runs.
    if (key.find('=') != std::string::npos) return fail("Refused to run git: the repository names a program in " + key);
    overrides.push_back("-c");
    const std::string value = setting.outside_value.value_or(std::string(*program_default(key)));
    overrides.push_back(key + "=" + value);
    if (key.starts_with("filter.") && value.empty()) filters.insert(key.substr(0, key.rfind('.')));
  }
  // A filter left without its program must not be required to run.
  for (const auto& filter : filters) {
    overrides.push_back("-c");
    overrides.push_back(filter + ".required=false");
  }
  return overrides;
}

Result<GitOutput> run_git_capped(std::string_view folder, const std::vector<std::string>& args,
                                 const GitLimits& limits) {
  // git takes an empty "-C" as "stay where you are": the program's own folder must never count.
  if (folder.empty()) return fail("Failed to run git: no folder given");
  auto overrides = repository_program_overrides(folder);
  if (!overrides) return fail(std::move(overrides.error()));
  overrides->insert(overrides->end(), args.begin(), args.end());
  auto run = capture(git_argv(folder, *overrides), limits);
  if (!run) return fail(std::move(run.error()));
  if (!run->status.succeeded()) return fail(trim_both(decode_utf8_lossy(run->err)));
  std::string text = decode_utf8_lossy(run->out);
  if (limits.trim_output_end) text = trim_end(std::move(text));
  return GitOutput{std::move(text), run->out_dropped};
}

Result<std::string> run_git(std::string_view folder, const std::vector<std::string>& args, const GitLimits& limits) {
  auto output = run_git_capped(folder, args, limits);
  if (!output) return fail(std::move(output.error()));
  if (!output->complete()) return fail(std::string(kGitOutputTooLarge));
  return std::move(output->text);
}

}  // namespace tessary::commands::git
