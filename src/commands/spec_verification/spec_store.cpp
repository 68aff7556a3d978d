/*
 * Keeps specs and their verifications in the database and lists design documents from the user's
 * home folder. Writes go through one helper that locks the database, runs the statement and
 * returns the number of changed rows. Reads order their rows newest first and convert them by
 * column position. The look-ups for one spec or verification answer nothing when the row is
 * missing or unreadable, while database errors from writes are passed on with a prefix naming the
 * action.
 */
#include "commands/spec_verification/spec_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "agent_tracker/text.hpp"
#include "commands/claude_paths.hpp"
#include "commands/git/run_git.hpp"
#include "common/clock.hpp"
#include "common/ids.hpp"
#include "common/utf8.hpp"
#include "db/connection.hpp"
#include "db/row_reader.hpp"

namespace tessary::commands::specs {
namespace {

namespace fs = std::filesystem;

// Moves a value that was read into its place, or returns the error and leaves the place untouched.
// The row readers chain these calls with `if (read)`, so after the first failure the later columns
// are skipped and the first message survives.
template <typename T>
Status take(Result<T> read, T& into) {
  if (!read) return fail(std::move(read.error()));
  into = std::move(*read);
  return {};
}

// Runs one statement that changes rows; the database message on failure, else the rows changed.
template <typename... Args>
Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
  // The helper takes the lock itself, so its callers here do not hold it.
  auto db = db::lock_database();
  auto statement = db->prepare(sql);
  if (!statement) return fail(std::move(statement.error()));
  statement->bind_all(args...);
  if (auto ran = statement->run(); !ran) return fail(std::move(ran.error()));
  // The count belongs to the connection's latest change, so it is read while the lock is still
  // held; otherwise another thread's statement could come in between.
  return db->changes();
}

// The first row of a query for one spec, or nothing when there is none or it cannot be read. Only
// a statement that cannot be prepared is an error.
Result<std::optional<Spec>> newest_spec_where(std::string_view column, const std::string& value) {
  // A column name cannot be bound, so it is joined into the SQL. The callers pass the fixed names
  // "session_id" and "project_path"; the value itself is bound.
  const std::string sql = "SELECT " + std::string(kSpecColumns) + " FROM specs WHERE " + std::string(column) +
                          " = ?1 ORDER BY updated_at DESC LIMIT 1";
  auto db = db::lock_database();
  auto statement = db->prepare(sql);
  if (!statement) return fail(std::move(statement.error()));
  statement->bind(1, value);
  auto row = statement->step();
  if (!row || !*row) return std::optional<Spec>();
  auto spec = read_spec_row(*statement);
  if (!spec) return std::optional<Spec>();
  return std::optional<Spec>(std::move(*spec));
}

Result<Verification> read_verification_row(const sqlite::Statement& row) {
  Verification verification;
  std::optional<std::int64_t> score;
  // The numbers 0 to 8 follow the SELECT in get_verification_by_spec, so the two change together.
  Status read = take(db::read_text(row, 0), verification.id);
  if (read) read = take(db::read_text(row, 1), verification.spec_id);
  if (read) read = take(db::read_text(row, 2), verification.session_id);
  if (read) read = take(db::read_int64(row, 3), verification.created_at);
  if (read) read = take(db::read_optional_text(row, 4), verification.summary_md);
  // A NULL score stays empty instead of becoming 0. The number goes through a plain integer
  // because `take` needs the exact type that was read; if that read fails, the row is dropped
  // below and the 0 goes with it.
  if (read && !row.is_null(5)) {
    std::int32_t value = 0;
    read = take(db::read_int32(row, 5), value);
    verification.overall_score = value;
  }
  if (read) read = take(db::read_optional_text(row, 6), verification.prompt_md);
  if (read) read = take(db::read_optional_text(row, 7), verification.result_json);
  if (read) read = take(db::read_optional_text(row, 8), verification.status_overrides);
  if (!read) return fail(std::move(read.error()));
  return verification;
}

bool is_one_path_component(std::string_view slug) {
  // The explicit length 3 makes the NUL part of the set, since a plain literal would end there.
  // "my-app" passes; "a/b", "..", an empty slug and one holding a NUL do not.
  return !slug.empty() && slug != "." && slug != ".." && slug.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Whole seconds × 1000 plus the whole milliseconds of the fraction; 0 when unknown or before 1970.
std::int64_t modified_ms(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return 0;
  // 12 seconds and 345678901 nanoseconds give 12345. The cast comes before the multiplication so
  // that it is done in 64 bits.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

Result<Spec> read_spec_row(const sqlite::Statement& row) {
  Spec spec;
  // The numbers 0 to 8 follow the order of kSpecColumns, which the spec queries in this store
  // select; a column added there needs its place here.
  Status read = take(db::read_text(row, 0), spec.id);
  if (read) read = take(db::read_text(row, 1), spec.session_id);
  if (read) read = take(db::read_optional_text(row, 2), spec.project_path);
  if (read) read = take(db::read_optional_text(row, 3), spec.title);
  if (read) read = take(db::read_text(row, 4), spec.content_md);
  if (read) read = take(db::read_int64(row, 5), spec.created_at);
  if (read) read = take(db::read_int64(row, 6), spec.updated_at);
  if (read) read = take(db::read_text(row, 7), spec.source);
  if (read) read = take(db::read_optional_text(row, 8), spec.start_commit);
  if (!read) return fail(std::move(read.error()));
  return spec;
}

Status check_spec_content(std::string_view content_md) {
  // Trimming serves the test alone; the callers store the content as it was given.
  if (agent_tracker::trim_unicode(content_md).empty()) return fail("Spec content cannot be empty");
  return {};
}

std::optional<std::string> read_start_commit(const std::string& project_path) {
  // Git prints the hash with a line end, which is trimmed so that it can be joined into a range
  // later. A failure, such as a folder outside a repository, gives no start commit, and the spec
  // is still created.
  auto head = git::run_git(project_path, {"rev-parse", "HEAD"});
  if (!head) return std::nullopt;
  return std::string(agent_tracker::trim_unicode(*head));
}

Result<Spec> create_spec(const NewSpec& request) {
  // Content is checked before an id is made, git is run or the database is touched.
  if (auto checked = check_spec_content(request.content_md); !checked) return fail(std::move(checked.error()));
  Spec spec;
  spec.id = new_uuid_v4();
  spec.session_id = request.session_id;
  spec.project_path = request.project_path;
  spec.title = request.title;
  spec.content_md = request.content_md;
  spec.created_at = now_ms();
  // Copied from created_at, so a new spec has two equal times.
  spec.updated_at = spec.created_at;
  spec.source = request.source.value_or("manual");
  // git may take a while: it runs before the database lock is taken.
  if (request.project_path) spec.start_commit = read_start_commit(*request.project_path);
  // The values are bound in the order of the column names. Absent options are stored as NULL, and
  // the bound spec itself is the answer, so the row is not read back.
  auto inserted = execute(
      "INSERT INTO specs (id, session_id, project_path, title, content_md, created_at, updated_at, source, "
      "start_commit) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      spec.id, spec.session_id, spec.project_path, spec.title, spec.content_md, spec.created_at, spec.updated_at,
      spec.source, spec.start_commit);
  if (!inserted) return fail("Failed to create spec: " + inserted.error());
  return spec;
}

Status update_spec(const std::string& spec_id, const std::string& content_md) {
  if (auto checked = check_spec_content(content_md); !checked) return checked;
  auto changed = execute("UPDATE specs SET content_md = ?1, updated_at = ?2 WHERE id = ?3", content_md, now_ms(), spec_id);
  if (!changed) return fail("Failed to update spec: " + changed.error());
  // An UPDATE that matches no row succeeds in SQL, so the count is what reveals an unknown id.
  if (*changed == 0) return fail("Spec not found");
  return {};
}

Status rename_spec(const std::string& spec_id, const std::string& title) {
  // Renaming also renews updated_at, so the spec moves to the front of list_specs and may become
  // its project's newest. The row count is not checked here, so an unknown id is answered as
  // success.
  auto changed = execute("UPDATE specs SET title = ?1, updated_at = ?2 WHERE id = ?3", title, now_ms(), spec_id);
  if (!changed) return fail("Failed to rename spec: " + changed.error());
  return {};
}

Result<std::vector<Spec>> list_specs(const std::string& project_path) {
  auto db = db::lock_database();
  // The path is compared as exact text, and specs without a project do not match, since NULL
  // equals nothing in SQL. Beyond 50 specs the least recently changed are left out.
  auto statement = db->prepare("SELECT " + std::string(kSpecColumns) +
                               " FROM specs WHERE project_path = ?1 ORDER BY updated_at DESC LIMIT 50");
  if (!statement) return fail(std::move(statement.error()));
  statement->bind(1, project_path);
  std::vector<Spec> specs;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    // A row that cannot be read is left out so that it does not hide the others, while a failed
    // step above fails the whole list.
    if (auto spec = read_spec_row(*statement)) specs.push_back(std::move(*spec));
  }
  return specs;
}

Result<std::optional<Spec>> get_spec_by_session(const std::string& session_id,
                                                const std::optional<std::string>& project_path) {
  auto own = newest_spec_where("session_id", session_id);
  // Three cases end here: the look-up failed, the session has a spec, or there is no project to
  // fall back on. In the last case the answer is an empty result, not an error.
  if (!own || *own || !project_path) return own;
  // A session without a spec of its own is shown its project's most recently changed one.
  return newest_spec_where("project_path", *project_path);
}

Result<std::optional<Verification>> get_verification_by_spec(const std::string& spec_id) {
  auto db = db::lock_database();
  // A spec can have several verifications, and the latest created one is returned.
  auto statement = db->prepare(
      "SELECT id, spec_id, session_id, created_at, summary_md, overall_score, prompt_md, result_json, "
      "status_overrides FROM verifications WHERE spec_id = ?1 ORDER BY created_at DESC LIMIT 1");
  if (!statement) return fail(std::move(statement.error()));
  statement->bind(1, spec_id);
  auto row = statement->step();
  // A failed step, a spec without verifications and an unreadable row look alike to the caller:
  // nothing is returned.
  if (!row || !*row) return std::optional<Verification>();
  auto verification = read_verification_row(*statement);
  if (!verification) return std::optional<Verification>();
  return std::optional<Verification>(std::move(*verification));
}

Status save_status_overrides(const std::string& verification_id, const std::string& overrides_json) {
  // The text is stored as it comes, without being parsed. created_at does not change, so saving
  // overrides does not affect which verification counts as the newest.
  auto changed = execute("UPDATE verifications SET status_overrides = ?1 WHERE id = ?2", overrides_json, verification_id);
  if (!changed) return fail("Failed to save status overrides: " + changed.error());
  return {};
}

Result<std::vector<DesignDocEntry>> list_design_docs(const std::string& project_slug) {
  // The home folder is found here and passed on, so the listing works on the folder it is given.
  const auto home = home_directory();
  if (!home) return fail("Cannot find home directory");
  return list_design_docs_in(*home, project_slug);
}

Result<std::vector<DesignDocEntry>> list_design_docs_in(const fs::path& home, const std::string& project_slug) {
  // The slug comes from a page: it must not lead out of the design-document folder.
  if (!is_one_path_component(project_slug)) return fail("Invalid project slug: " + project_slug);
  // Joining paths drops the left side when the right one is absolute, so the slug check above has
  // to come first. For "my-app" the folder is .gstack/projects/my-app under the home folder.
  const fs::path folder = home / ".gstack" / "projects" / project_slug;
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  // A missing folder means there are no documents, so the list is empty. A folder that exists but
  // cannot be opened is an error below.
  if (error || !fs::exists(status)) return std::vector<DesignDocEntry>();
  fs::directory_iterator entries(folder, error);
  if (error) return fail(error.message());
  std::vector<DesignDocEntry> docs;
  // Stepping with an error code avoids the exception that ++ could throw. A failure part way ends
  // the loop, and the documents found so far are returned.
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    // Lossy decoding changes a name that is not valid UTF-8, so a difference means the name could
    // not be passed on unaltered, and the entry is skipped.
    if (decode_utf8_lossy(name) != name) continue;
    // "app-design-v2.md" passes; "design-notes.md" has no hyphen before "design" and does not.
    // Upper and lower case are told apart.
    if (name.find("-design-") == std::string::npos || !name.ends_with(".md")) continue;
    docs.push_back({agent_tracker::path_text(it->path()), name, modified_ms(it->path())});
  }
  // Newest first. Files whose time is unknown have 0 and come last, and equal times keep the order
  // in which the folder listed them.
  std::stable_sort(docs.begin(), docs.end(),
                   [](const DesignDocEntry& a, const DesignDocEntry& b) { return a.modified_at > b.modified_at; });
  return docs;
}

}  // namespace tessary::commands::specs
