/*
 * Runs `claude` in print mode on a prompt and turns its output into a stored verification or an
 * improved spec. Both uses share run_claude, which puts the prompt in a private file, finds the
 * program and PATH through the user's login shell, passes the file as standard input and waits up
 * to a time limit. For a verification the verdict JSON is then cut out of the output and saved as
 * a row; an optimized spec is only trimmed and returned. The database is locked only after
 * `claude` has ended, so a long run does not block other users of the connection.
 */
#include "commands/spec_verification/verification_run.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <vector>

#include "agent_tracker/text.hpp"
#include "commands/spec_verification/verification_data.hpp"
#include "common/clock.hpp"
#include "common/ids.hpp"
#include "common/process_group.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "db/connection.hpp"

namespace tessary::commands::specs {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kClaudeOutputCap = 64 * 1024 * 1024;
constexpr std::size_t kProbeOutputCap = 64 * 1024;

// Atomic because it can be replaced while another thread starts a run.
std::atomic<std::int64_t> g_claude_time_limit_ms{kClaudeTimeLimit.count()};

// What differs between the two uses of run_claude; `failure` is put in front of the reason and
// brings its own ": ".
struct ClaudeTask {
  std::string_view file_prefix;
  std::string_view output_format;
  std::string_view failure;
};
// The "json" format wraps the answer in an object that extract_result_text opens; "text" prints
// the answer bare, so optimize_spec needs no unwrapping.
constexpr ClaudeTask kVerify{"tessary-verify-", "json", "Claude verification failed: "};
constexpr ClaudeTask kOptimize{"tessary-optimize-", "text", "Claude optimization failed: "};

// Returns a copy, so it may be called on a temporary such as the result of decode_utf8_lossy.
std::string trimmed(std::string_view text) { return std::string(agent_tracker::trim_unicode(text)); }

// 2000 ms gives "2 s", while 1500 ms gives "1500 ms", so nothing is rounded away.
std::string duration_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Secrets a failure's text may carry: "key=value" (or "key": "value") pairs of secret names, and
// tokens in the forms API keys and access tokens take.
const std::regex& secret_pair() {
  // Group 1 takes the name, the separator and an opening quote, which mask_secrets puts back;
  // group 2 is the value that is replaced. Static, so the pattern is compiled once.
  static const std::regex pattern(
      R"(((?:password|token|secret|api[_-]?key|access[_-]?token|refresh[_-]?token)[A-Za-z0-9_-]*["']?\s*[:=]\s*["']?)([^"'\s,&;]+))",
      std::regex::icase | std::regex::optimize);
  return pattern;
}
const std::regex& secret_token() {
  static const std::regex pattern(
      R"(\b(?:sk-[A-Za-z0-9_-]{20,}|sk_(?:live|test)_[0-9A-Za-z]{24,}|AKIA[0-9A-Z]{16}|gh[pousr]_[A-Za-z0-9]{36,})"
      R"(|github_pat_[A-Za-z0-9_]{22,}|xox[baprs]-[0-9A-Za-z-]{10,}|AIza[0-9A-Za-z_-]{35}|npm_[A-Za-z0-9]{36})"
      R"(|glpat-[0-9A-Za-z_-]{20,})|Bearer\s+[A-Za-z0-9._~+/=-]{8,})",
      std::regex::optimize);
  return pattern;
}

// Tokens go first. In "token: Bearer abcdefgh1234" the pair pattern would take only "Bearer" as
// the value, and the token pattern could then no longer recognise the rest. Pairs keep their name,
// so the message still tells which setting was meant.
std::string mask_secrets(const std::string& text) {
  std::string masked = std::regex_replace(text, secret_token(), std::string(kRedacted));
  return std::regex_replace(masked, secret_pair(), "$1" + std::string(kRedacted));
}

// The end of `text` in at most `limit` bytes: whole lines when a line break falls inside, never
// a split UTF-8 sequence.
std::string_view last_lines(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t start = text.size() - limit;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  // With "ab", a line break and "cdef" (7 bytes) and a limit of 5, the cut falls on the line break
  // at offset 2 and the result is "cdef". Without a line break, or with one only as the last byte,
  // the text starts in the middle of a line.
  const auto line_start = text.find('\n', start);
  if (line_start != std::string_view::npos && line_start + 1 < text.size()) start = line_start + 1;
  return text.substr(start);
}

}  // namespace

// Standard error wins when it holds more than white space. Otherwise the end of standard output is
// used, first cut to four times the limit so that the patterns run over a bounded text.
std::string failure_reason(std::string_view err, std::string_view out) {
  if (!trimmed(decode_utf8_lossy(err)).empty()) return decode_utf8_lossy(err);
  // claude writes some failures ("Not logged in · Please run /login") to standard output only.
  // Masked before it is cut, so that no cut leaves part of a secret unmasked.
  const std::string tail = trimmed(decode_utf8_lossy(last_lines(out, 4 * kFailureOutputLimit)));
  return std::string(last_lines(mask_secrets(tail), kFailureOutputLimit));
}

namespace {

// Tests only that the path leads to something: stat follows links, so a dangling link counts as
// absent, and the execute permission is not looked at.
bool entry_exists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// Runs the login shell on `command` with /dev/null as input; its trimmed output when it succeeds.
std::optional<std::string> ask_login_shell(const char* command) {
  // "-l" makes the shell read the user's login profile, so PATH entries added there are seen even
  // if this program was started without them.
  auto group = process::ProcessGroup::spawn(
      process::LaunchSpec{login_shell(), {"-l", "-c", command}, process::current_environment(), {}});
  if (!group) return std::nullopt;
  const process::CapturedRun run = process::capture_to_end(*group, kShellProbeTimeLimit, kProbeOutputCap);
  group->reap();
  // A probe that ran out of time or returned a failure counts as no answer, and the callers fall
  // back.
  if (run.ending != process::CapturedRun::Ending::exited || !run.status.succeeded()) return std::nullopt;
  return trimmed(decode_utf8_lossy(run.out));
}

// Where prompt files are made: the user's runtime folder, else a folder of ours in the temporary
// directory that only this user can enter.
Result<fs::path> private_folder() {
  // A relative or missing runtime folder is passed over, not reported as an error.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    struct stat info {};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) return fs::path(runtime);
  }
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) temp = "/tmp";
  const fs::path folder = temp / ("tessary-" + std::to_string(::getuid()));
  // EEXIST is accepted because an earlier run may have made the folder. Since another user may
  // also have made it, the checks below apply in both cases.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  struct stat info {};
  // lstat does not follow links, so a symbolic link of this name fails the directory test.
  if (::lstat(folder.c_str(), &info) != 0) return fail(std::strerror(errno));
  // Any permission bit for group or others refuses the folder: 0755 & 077 leaves 055, 0700 leaves
  // 0.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return fail(folder.string() + " is not a private folder");
  }
  return folder;
}

// The prompt file: removed when this goes out of scope, or as soon as `claude` has it open.
class PromptFile {
 public:
  explicit PromptFile(fs::path path) : path_(std::move(path)) {}
  ~PromptFile() { remove(); }
  // A copy would unlink the same path a second time.
  PromptFile(const PromptFile&) = delete;
  PromptFile& operator=(const PromptFile&) = delete;

  const fs::path& path() const { return path_; }
  // Clearing the path makes a second call do nothing, so the destructor is harmless after an early
  // removal.
  void remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }

 private:
  fs::path path_;
};

// write may take fewer bytes than offered; the loop goes on with the rest and repeats a call that
// a signal interrupted.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// One print-mode run of `claude` on `prompt`; its standard output, decoded.
Result<std::string> run_claude(const std::string& prompt, const ClaudeTask& task) {
  auto folder = private_folder();
  if (!folder) return fail("Failed to create temp file: " + folder.error());
  const fs::path path = *folder / (std::string(task.file_prefix) + new_uuid_v4() + ".txt");
  // O_EXCL makes the open fail if the name already exists, and 0600 keeps the prompt readable by
  // its owner only.
  UniqueFd writer(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!writer.valid()) return fail(std::string("Failed to create temp file: ") + std::strerror(errno));
  // Created only after the open succeeded, so it removes no file that this run did not make. From
  // here on each early return deletes the prompt.
  PromptFile file(path);
  if (auto written = write_all(writer.get(), prompt); !written) return fail("Failed to write prompt: " + written.error());
  // Closed by hand because close can still report a failed write; release() keeps UniqueFd from
  // closing the descriptor again.
  if (::close(writer.release()) != 0) return fail(std::string("Failed to write prompt: ") + std::strerror(errno));

  auto claude = resolve_claude_binary();
  if (!claude) return fail(std::move(claude.error()));
  // A new descriptor is needed: the writer's was write-only and stood at the end, while this one
  // reads from the first byte.
  UniqueFd input(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!input.valid()) return fail(std::strerror(errno));
  file.remove();  // the open descriptor is all `claude` needs; no one else sees the prompt

  std::vector<std::string> environment = process::current_environment();
  // Without an answer from the shell the inherited PATH stays in place.
  if (auto shell_path = resolve_shell_path()) process::set_environment_value(environment, "PATH", *shell_path);
  process::LaunchSpec spec{*claude, {"-p", "--output-format", std::string(task.output_format)}, std::move(environment),
                           {}};
  spec.stdin_fd = input.get();
  auto group = process::ProcessGroup::spawn(spec);
  if (!group) return fail("Failed to launch claude: " + group.error());
  // The child has its own copy by now, so this process gives up its one.
  input.reset();

  // Loaded once, so the limit that is waited for is also the one named in the message.
  const std::chrono::milliseconds limit{g_claude_time_limit_ms.load()};
  const process::CapturedRun run = process::capture_to_end(*group, limit, kClaudeOutputCap);
  group->reap();
  // Tested before the exit status, so that a run cut off by the limit is reported as such and not
  // by whatever it had printed.
  if (run.ending == process::CapturedRun::Ending::timed_out) {
    return fail(std::string(task.failure) + "timed out after " + duration_text(limit));
  }
  if (!run.status.succeeded()) return fail(std::string(task.failure) + failure_reason(run.err, run.out));
  return decode_utf8_lossy(run.out);
}

// "overall_score" when it is an integer of the signed 64-bit range, kept to its low 32 bits.
std::optional<std::int32_t> score_of(const nlohmann::json& verdict) {
  if (!verdict.is_object()) return std::nullopt;
  const auto score = verdict.find("overall_score");
  // A score written as 85.0 is a floating-point number to the parser and gives no score.
  if (score == verdict.end() || !score->is_number_integer()) return std::nullopt;
  if (score->is_number_unsigned() &&
      score->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  // 85 stays 85, and 4294967381 (2^32 + 85) also becomes 85. The value is not held to the range 0
  // to 100 that the prompt asks for.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(score->get<std::int64_t>()));
}

// The title is taken as it stands, without cutting it to the 30 characters the prompt asks for.
std::optional<std::string> title_of(const nlohmann::json& verdict) {
  if (!verdict.is_object()) return std::nullopt;
  const auto title = verdict.find("summary_title");
  if (title == verdict.end() || !title->is_string()) return std::nullopt;
  return title->get<std::string>();
}

// Saves a row even when the output holds no usable verdict: score and title are then absent and
// result_json keeps the raw output.
Result<VerificationResult> record_verification(const std::string& spec_id, const std::string& session_id,
                                               const std::string& prompt, std::string raw_output) {
  const auto verdict_text = extract_verification_json(extract_result_text(raw_output));
  std::optional<std::int32_t> score;
  std::optional<std::string> title;
  if (verdict_text) {
    const auto verdict = nlohmann::json::parse(*verdict_text, nullptr, false);
    score = score_of(verdict);
    title = title_of(verdict);
  }
  // Braced initialisers are evaluated from left to right, so value_or copies raw_output before the
  // last member moves it away. Swapping the two members would break this.
  VerificationResult result{new_uuid_v4(), score, verdict_text.value_or(raw_output), std::move(raw_output)};

  auto db = db::lock_database();
  if (title) {
    // Only an untitled spec takes the verdict's title; its updated_at stays. A failure here is not
    // the run's failure.
    if (auto update = db->prepare("UPDATE specs SET title = ?1 WHERE id = ?2 AND (title IS NULL OR title = '')")) {
      (void)update->bind_all(*title, spec_id).run();
    }
  }
  auto insert = db->prepare(
      "INSERT INTO verifications (id, spec_id, session_id, created_at, overall_score, prompt_md, result_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!insert) return fail("Failed to save verification: " + insert.error());
  // Widened to 64 bits for binding; an absent score stays absent and is not turned into 0.
  const std::optional<std::int64_t> stored_score =
      score ? std::optional<std::int64_t>(*score) : std::optional<std::int64_t>();
  if (auto ran = insert->bind_all(result.verification_id, spec_id, session_id, now_ms(), stored_score, prompt,
                                  result.result_json)
                     .run();
      !ran) {
    return fail("Failed to save verification: " + ran.error());
  }
  return result;
}

}  // namespace

// No value brings back the default limit.
void use_claude_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  g_claude_time_limit_ms = limit.value_or(kClaudeTimeLimit).count();
}

// Takes $SHELL, then the shell of the user's password entry, then plain "sh"; an empty value
// counts as unset.
std::string login_shell() {
  if (const char* shell = std::getenv("SHELL"); shell != nullptr && shell[0] != '\0') return shell;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_shell != nullptr &&
                                                    entry->pw_shell[0] != '\0') {
    return entry->pw_shell;
  }
  return "sh";
}

// The shell's answer is used only if it names an existing path, so other text printed by a login
// profile leads on to the fixed places.
Result<std::string> resolve_claude_binary() {
  if (auto named = ask_login_shell("which claude"); named && entry_exists(*named)) return std::move(*named);
  const char* home_value = std::getenv("HOME");
  const std::string home = home_value != nullptr ? home_value : "";
  std::vector<std::string> places{"/opt/homebrew/bin/claude", "/usr/local/bin/claude"};
  // With no home folder these would turn into paths directly under the root, such as
  // "/.local/bin/claude".
  if (!home.empty()) {
    for (const char* relative : {"/.npm-global/bin/claude", "/.local/bin/claude", "/.claude/local/claude"}) {
      places.push_back(home + relative);
    }
  }
  places.emplace_back("/home/linuxbrew/.linuxbrew/bin/claude");
  // The first existing place wins, so the order of the list is the order of preference.
  for (const auto& place : places) {
    if (entry_exists(place)) return place;
  }
  return fail(std::string(kClaudeNotFound));
}

std::optional<std::string> resolve_shell_path() {
  // The variable is expanded by the login shell after it has read its profile, not by this
  // program.
  auto path = ask_login_shell("echo $PATH");
  if (!path || path->empty()) return std::nullopt;
  return path;
}

std::string extract_result_text(std::string_view output) {
  // With exceptions turned off, bad JSON gives a discarded value, which is no object, so the
  // output is returned unchanged.
  const auto parsed = nlohmann::json::parse(output, nullptr, false);
  if (parsed.is_object()) {
    const auto result = parsed.find("result");
    if (result != parsed.end() && result->is_string()) return result->get<std::string>();
  }
  return std::string(output);
}

// Takes the first json fence and ends at the next fence after it; text around the block and later
// blocks are ignored. A block that is never closed, as when an answer breaks off, gives nothing.
std::optional<std::string> extract_verification_json(std::string_view text) {
  constexpr std::string_view kOpen = "```json";
  constexpr std::string_view kClose = "```";
  const auto open = text.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const auto start = open + kOpen.size();
  const auto close = text.find(kClose, start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string inner = trimmed(text.substr(start, close - start));
  // Checked here so that callers receive only text that parses; it is returned as written, not
  // reformatted.
  if (!nlohmann::json::accept(inner)) return std::nullopt;
  return inner;
}

std::string build_optimization_prompt(std::string_view content, const std::optional<std::string>& language) {
  std::string prompt =
      "You are a spec writing assistant. Take the user's rough spec below and improve it:\n"
      "- Make each item specific and verifiable (measurable outcomes, not vague goals)\n"
      "- Add missing edge cases or acceptance criteria if obvious\n"
      "- Keep the user's original intent, don't add unrelated requirements\n"
      "- Use bullet points, keep it concise\n"
      "- Output ONLY the improved spec text, no explanation\n";
  prompt += language_instruction(language);
  // The user's text comes last, after all instructions and the optional language line.
  prompt += "\nUser's spec:\n";
  prompt += content;
  prompt += '\n';
  return prompt;
}

Result<VerificationResult> run_verification(const std::string& spec_id, const std::string& session_id,
                                            const std::string& prompt) {
  auto output = run_claude(prompt, kVerify);
  // A failed run returns here, before anything is stored.
  if (!output) return fail(std::move(output.error()));
  return record_verification(spec_id, session_id, prompt, std::move(*output));
}

Result<std::string> optimize_spec(const std::string& content, const std::optional<std::string>& language) {
  auto output = run_claude(build_optimization_prompt(content, language), kOptimize);
  if (!output) return fail(std::move(output.error()));
  // Nothing is saved here: the caller gets the improved text without the white space around it.
  return trimmed(*output);
}

}  // namespace tessary::commands::specs
