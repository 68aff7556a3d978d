// Every git run of the program: git from the inherited PATH, argv only (no shell), "-C" and the
// folder first, standard input empty, both outputs captured up to a cap, and a time limit after
// which the whole process group is killed. Each run also passes the global options that keep a
// read from touching the repository or running its scripts: no optional index locks (status never
// rewrites the index), no fsmonitor hook, and literal pathspecs (no pathspec magic in a path).
// Subcommands that can run external diff drivers or text conversions are the callers' to guard
// with kNoExternalDiff.
//
// No program that the repository's own configuration names runs: before each run, the settings
// that name a signature program (gpg.program, gpg.<format>.program) or a filter's clean, smudge or
// process command are listed with their scope, and each one the repository sets (its .git/config,
// the files that includes, config.worktree) is overridden on the command line by the user's or the
// system's value, else git's default (for a filter: none). Hooks are looked for only in a hooks
// folder the user's or the system's configuration names, never in the repository's own. What the
// user configured outside the repository (a filter of their own, their signing program) applies
// as it does in their own git.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tessary::commands::git {

inline constexpr std::size_t kGitOutputCap = 8 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kGitTimeLimit{30'000};
inline constexpr std::string_view kGitOutputTooLarge = "git output too large";

// For every "diff", "show" and "log -p" of a file: no external diff program, no textconv filter.
inline constexpr std::string_view kNoExternalDiff[] = {"--no-ext-diff", "--no-textconv"};

struct GitLimits {
  std::size_t output_cap = kGitOutputCap;         // bytes of standard output (and of error) kept
  std::chrono::milliseconds time_limit = kGitTimeLimit;
  bool trim_output_end = true;  // false: standard output exactly as git wrote it (decoded)
};

// What a run that ended with status 0 printed.
struct GitOutput {
  // Standard output, at most output_cap bytes of it, decoded as UTF-8 (invalid sequences become
  // U+FFFD) with trailing white space removed (unless the limits say otherwise); leading white
  // space stays.
  std::string text;
  // How many bytes arrived after the cap (read and dropped); 0 when `text` is all of it.
  std::size_t bytes_past_cap = 0;

  bool complete() const { return bytes_past_cap == 0; }
};

// The argument list git receives after "git": "-C", the folder, the global read-only options, then
// `args` unchanged.
std::vector<std::string> git_argv(std::string_view folder, const std::vector<std::string>& args);

// The "-c" options that take back each program setting the repository at `folder` made; the
// listing's error when its configuration cannot be read.
Result<std::vector<std::string>> repository_program_overrides(std::string_view folder);

// Takes the next NUL-ended field of git's "-z" output off the front of `rest` (the whole rest when
// no NUL is left).
std::string_view take_nul_field(std::string_view& rest);

// Runs git and keeps a cut output. Errors: "Failed to run git: {}" when git cannot be started (or
// no folder is given), "git did not finish within {N} s" on the time limit, otherwise git's
// standard error with white space removed at both ends whenever the status is not 0.
Result<GitOutput> run_git_capped(std::string_view folder, const std::vector<std::string>& args,
                                 const GitLimits& limits = {});

// The same, for callers that need the whole output: one beyond the cap is the error
// kGitOutputTooLarge.
Result<std::string> run_git(std::string_view folder, const std::vector<std::string>& args,
                            const GitLimits& limits = {});

}  // namespace tessary::commands::git
