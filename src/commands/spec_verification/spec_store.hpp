// The specs of agent sessions and the verifications run against them, on the shared connection:
// create, edit, rename, list and look up specs, read back the newest verification and keep the
// user's status corrections, and list a project's design documents kept by another tool in
// ~/.gstack/projects/<slug>/. Running a verification lives in verification_run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "db/models/record_json.hpp"

namespace tessary::commands::specs {

struct Spec {
  std::string id;
  std::string session_id;
  std::optional<std::string> project_path;
  std::optional<std::string> title;
  std::string content_md;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string source;
  std::optional<std::string> start_commit;
};

struct Verification {
  std::string id;
  std::string spec_id;
  std::string session_id;
  std::int64_t created_at = 0;
  std::optional<std::string> summary_md;
  std::optional<std::int32_t> overall_score;
  std::optional<std::string> prompt_md;
  std::optional<std::string> result_json;
  std::optional<std::string> status_overrides;
};

struct DesignDocEntry {
  std::string path;
  std::string filename;
  std::int64_t modified_at = 0;
};

struct NewSpec {
  std::string session_id;
  std::string content_md;
  std::optional<std::string> project_path;
  std::optional<std::string> title;
  std::optional<std::string> source;
};

// The nine columns of `specs` in record order, for statements that read whole specs.
inline constexpr std::string_view kSpecColumns =
    "id, session_id, project_path, title, content_md, created_at, updated_at, source, start_commit";

// One row of kSpecColumns; the column's error when a value has the wrong kind.
Result<Spec> read_spec_row(const sqlite::Statement& row);

// Refuses content that is empty or Unicode white space only.
Status check_spec_content(std::string_view content_md);

// The commit HEAD names in `project_path`; nothing when git fails or the folder is no work tree.
std::optional<std::string> read_start_commit(const std::string& project_path);

Result<Spec> create_spec(const NewSpec& request);
Status update_spec(const std::string& spec_id, const std::string& content_md);
Status rename_spec(const std::string& spec_id, const std::string& title);
Result<std::vector<Spec>> list_specs(const std::string& project_path);
Result<std::optional<Spec>> get_spec_by_session(const std::string& session_id,
                                                const std::optional<std::string>& project_path);
Result<std::optional<Verification>> get_verification_by_spec(const std::string& spec_id);
Status save_status_overrides(const std::string& verification_id, const std::string& overrides_json);

// Design documents ("*-design-*.md") of ~/.gstack/projects/<slug>, newest first. The slug must be
// one path component.
Result<std::vector<DesignDocEntry>> list_design_docs(const std::string& project_slug);
Result<std::vector<DesignDocEntry>> list_design_docs_in(const std::filesystem::path& home,
                                                        const std::string& project_slug);

}  // namespace tessary::commands::specs

namespace tessary::models {
template <>
struct RecordTraits<commands::specs::Spec> {
  using S = commands::specs::Spec;
  static constexpr std::string_view name = "Spec";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &S::id), field("sessionId", &S::session_id),
                           field("projectPath", &S::project_path), field("title", &S::title),
                           field("contentMd", &S::content_md), field("createdAt", &S::created_at),
                           field("updatedAt", &S::updated_at), field("source", &S::source),
                           field("startCommit", &S::start_commit));
  }
};
template <>
struct RecordTraits<commands::specs::Verification> {
  using V = commands::specs::Verification;
  static constexpr std::string_view name = "Verification";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &V::id), field("specId", &V::spec_id), field("sessionId", &V::session_id),
                           field("createdAt", &V::created_at), field("summaryMd", &V::summary_md),
                           field("overallScore", &V::overall_score), field("promptMd", &V::prompt_md),
                           field("resultJson", &V::result_json), field("statusOverrides", &V::status_overrides));
  }
};
template <>
struct RecordTraits<commands::specs::DesignDocEntry> {
  using D = commands::specs::DesignDocEntry;
  static constexpr std::string_view name = "DesignDocEntry";
  static constexpr auto fields() {
    return std::make_tuple(field("path", &D::path), field("filename", &D::filename),
                           field("modifiedAt", &D::modified_at));
  }
};
}  // namespace tessary::models
