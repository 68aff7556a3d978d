// The listing of Gemini CLI sessions: every project folder's chat files (a project's legacy
// "logs.json" when its chats give nothing) read in parallel, each file's sessions kept in a cache
// by its stamp, newest activity first.
#include "agent_tracker/gemini_cli_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <span>

#include "agent_tracker/folders.hpp"
#include "agent_tracker/gemini_cli_entries.hpp"
#include "agent_tracker/json_lines.hpp"
#include "agent_tracker/json_members.hpp"
#include "agent_tracker/json_prune.hpp"
#include "agent_tracker/parallel.hpp"
#include "agent_tracker/summary_cache.hpp"
#include "agent_tracker/text.hpp"
#include "agent_tracker/token_sums.hpp"
#include "common/file_text.hpp"
#include "common/unique_fd.hpp"

namespace tessary::agent_tracker::gemini_cli {

namespace fs = std::filesystem;
using namespace detail;

namespace {

enum class FileKind { kChat, kSubagentChat, kLegacy };

// What each history file said, by path and file stamp. Entries are shared, never changed.
using SharedSessions = std::shared_ptr<const std::vector<AgentSessionInfo>>;

// One file of a project folder and, once read, its sessions (without their project): those
// just read (and their copy for the cache), or those the cache held.
struct HistoryFile {
  std::string path;  // as the system writes it
  FileKind kind = FileKind::kChat;
  std::vector<AgentSessionInfo> sessions;
  SharedSessions cached;
  std::size_t cached_bytes = 0;         // of a copy made for the cache
  std::optional<FileStamp> read_stamp;  // of the version read, when the file was read
  bool has_entry = false;               // the cache held an entry for the path before the read
};

// A project folder of "tmp" and the history files found in it.
struct ProjectFolder {
  fs::path path;
  std::string key;
  std::optional<std::string> project_path;
  std::optional<std::string> project_name;
  std::vector<HistoryFile> files;
};

bool listed_any(const HistoryFile& file) { return !file.sessions.empty() || (file.cached && !file.cached->empty()); }

// The sessions of one history file, without their project.
Result<std::vector<AgentSessionInfo>> read_history_file(ChatReader& reader, const HistoryFile& file) {
  const fs::path path(file.path);
  if (file.kind == FileKind::kLegacy) return read_legacy(reader, path, path_text(path.parent_path().filename()));
  auto session = chat_info(reader, path, std::nullopt, std::nullopt);
  if (!session) return fail(session.error());
  std::vector<AgentSessionInfo> sessions;
  if (*session) sessions.push_back(std::move(**session));
  return sessions;
}

void warn_unreadable(const HistoryFile& file, const std::string& reason) {
  const std::string path = to_utf8_lossy(file.path);
  switch (file.kind) {
    case FileKind::kChat:
      spdlog::warn("Gemini chat parse failed ({}): {}", path, reason);
      break;
    case FileKind::kSubagentChat:
      spdlog::warn("Gemini subagent chat parse failed ({}): {}", path, reason);
      break;
    case FileKind::kLegacy:
      spdlog::warn("Gemini legacy logs parse failed ({}): {}", path, reason);
      break;
  }
}

SummaryCache<SharedSessions>& history_cache() {
  static SummaryCache<SharedSessions> cache(16ULL << 20);
  static const bool registered = (register_summary_cache([] { history_cache().clear(); }), true);
  (void)registered;
  return cache;
}

// The sessions a listing takes from one history file: from the cache while the file is
// unchanged, else read (with the stamp of the version read, for the cache). A legacy file that is
// not there gives nothing; a file that cannot be read is logged and gives nothing.
void list_file(ChatReader& reader, HistoryFile& file) {
  auto& cache = history_cache();
  const std::string& key = file.path;
  // A file never listed before is opened straight away; its stamp comes from the open file.
  if (!file.has_entry) {
    count_summary_cache_lookup(false);
  } else {
    if (const auto stamp = reader.stamp_path(file.path)) {
      if (auto cached = cache.find(key, *stamp)) {
        file.cached = std::move(*cached);
        return;
      }
    }
  }
  reader.stamp.reset();
  auto sessions = read_history_file(reader, file);
  if (!sessions) {
    if (file.kind == FileKind::kLegacy && !reader.stamp && !reader.stamp_path(file.path)) return;
    return warn_unreadable(file, sessions.error());
  }
  file.sessions = std::move(*sessions);
  file.read_stamp = reader.stamp;
}

// Fills each file's sessions in parallel and keeps what was read in the cache. Every path lies
// under `root`, the open folder of `root_path`.
void read_history_files(std::span<HistoryFile* const> files, int root, const fs::path& root_path) {
  // Looked up before the workers start, sparing them a lock each.
  for (HistoryFile* file : files) file->has_entry = history_cache().contains(file->path);
  auto work = [&](std::size_t i, ChatReader& reader) {
    reader.parts = detail::MessageParts::kListing;
    reader.pruned = true;
    reader.prune_from = detail::kPruneFromBytes;
    reader.piece_bytes = detail::kLegacyPieceBytes;
    reader.root = root;
    reader.root_length = root_path.native().size() + 1;
    HistoryFile& file = *files[i];
    list_file(reader, file);
    // The copy the cache keeps is made here, in parallel; the listing takes the sessions read.
    if (!file.read_stamp || !summary_caches_enabled()) return;
    file.cached_bytes = sizeof(std::vector<AgentSessionInfo>);
    for (const AgentSessionInfo& session : file.sessions) file.cached_bytes += approximate_bytes(session);
    file.cached = std::make_shared<const std::vector<AgentSessionInfo>>(file.sessions);
  };
  // Legacy files (few, large) start first.
  std::vector<std::uint64_t> sizes(files.size(), 0);
  for (std::size_t i = 0; i < files.size(); ++i) sizes[i] = files[i]->kind == FileKind::kLegacy ? 1 : 0;
  run_in_parallel<ChatReader>(sizes, work);
  for (HistoryFile* file : files) {
    if (file->read_stamp && file->cached) history_cache().store(file->path, *file->read_stamp, file->cached, file->cached_bytes);
  }
}

// One entry of a folder, with what it is once symlinks are followed.
struct FolderEntry {
  std::string name;
  bool regular = false;
  bool folder = false;
};

// The entries of the folder `relative` under the open folder `root`, in listing order; none when
// it is not a folder or cannot be listed. The kinds come from the listing itself where it tells.
// Read through a buffer on the stack, rather than one allocated for each folder.
std::vector<FolderEntry> entries_at(int root, const std::string& relative) {
  std::vector<FolderEntry> out;
  const UniqueFd fd(::openat(root, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return out;
  alignas(dirent64) char buffer[16 << 10];
  for (;;) {
    const ssize_t got = ::getdents64(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      FolderEntry& added = out.emplace_back(FolderEntry{std::string(name)});
      if (entry->d_type == DT_REG || entry->d_type == DT_DIR) {
        added.regular = entry->d_type == DT_REG;
        added.folder = entry->d_type == DT_DIR;
        continue;
      }
      struct stat info {};
      if (::fstatat(fd.get(), entry->d_name, &info, 0) != 0) continue;
      added.regular = S_ISREG(info.st_mode);
      added.folder = S_ISDIR(info.st_mode);
    }
  }
  return out;
}

}  // namespace

Result<std::vector<AgentSessionInfo>> detail::listed_sessions(const fs::path& file, bool legacy, bool pruned,
                                                             std::size_t piece_bytes) {
  ChatReader reader;
  reader.parts = MessageParts::kListing;
  reader.pruned = pruned;
  reader.piece_bytes = piece_bytes;
  return read_history_file(reader, HistoryFile{file.native(), legacy ? FileKind::kLegacy : FileKind::kChat, {}});
}

Result<std::vector<AgentSessionInfo>> detect_sessions_filtered(const fs::path& base,
                                                               std::optional<std::string_view> project_filter) {
  const fs::path tmp = base / "tmp";
  std::error_code error;
  (void)fs::status(tmp, error);
  if (error) return std::vector<AgentSessionInfo>{};
  const ProjectMapping mapping = load_project_mapping(base);
  auto listed = list_subfolders(tmp);
  if (!listed) return fail("Failed to read gemini tmp dir: " + listed.error());
  const UniqueFd tmp_fd(::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!tmp_fd.valid()) return fail("Failed to read gemini tmp dir: " + std::string(std::strerror(errno)));

  std::vector<ProjectFolder> folders;
  for (const fs::path& project : *listed) {
    ProjectFolder folder;
    folder.path = project;
    folder.key = path_text(project.filename());
    folder.project_path = mapped_path(mapping, folder.key);
    if (project_filter && (!folder.project_path || folder.project_path->find(*project_filter) == std::string::npos)) {
      continue;
    }
    if (folder.project_path) folder.project_name = path_project_name(*folder.project_path);
    // Paths are joined as text: every name comes from a folder listing.
    const std::string chats = folder.path.native() + "/chats";
    const std::string chats_below = project.filename().native() + "/chats";
    const std::vector<FolderEntry> entries = entries_at(tmp_fd.get(), chats_below);
    folder.files.reserve(entries.size());
    for (const FolderEntry& chat : entries) {
      if (chat.regular) {
        folder.files.push_back({chats + '/' + chat.name, FileKind::kChat});
      } else if (chat.folder) {
        for (const FolderEntry& inner : entries_at(tmp_fd.get(), chats_below + "/" + chat.name)) {
          folder.files.push_back({chats + '/' + chat.name + '/' + inner.name, FileKind::kSubagentChat});
        }
      }
    }
    folders.push_back(std::move(folder));
  }

  // A folder without chat files lists its legacy file, read with the chats; a folder whose chat
  // files all gave nothing lists it too, read once those are done. A legacy file is read through
  // a window of bounded size, so a worker's buffer is not grown to its size.
  std::vector<HistoryFile> legacy(folders.size());
  std::vector<HistoryFile*> files;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    for (HistoryFile& file : folders[f].files) files.push_back(&file);
    if (folders[f].files.empty()) {
      legacy[f] = {(folders[f].path / kLegacyFile).native(), FileKind::kLegacy, {}};
      files.push_back(&legacy[f]);
    }
  }
  read_history_files(files, tmp_fd.get(), tmp);
  files.clear();
  for (std::size_t f = 0; f < folders.size(); ++f) {
    const auto& chats = folders[f].files;
    if (chats.empty() || std::any_of(chats.begin(), chats.end(), [](const HistoryFile& file) { return listed_any(file); })) {
      continue;
    }
    legacy[f] = {(folders[f].path / kLegacyFile).native(), FileKind::kLegacy, {}};
    files.push_back(&legacy[f]);
  }
  read_history_files(files, tmp_fd.get(), tmp);

  // Ordered by reference, then put once into a list of the right size: copied from the cache's
  // entries, moved from those read when nothing is cached.
  struct Listed {
    const AgentSessionInfo* session;
    AgentSessionInfo* own;  // the same session when it is this listing's to move
    const ProjectFolder* folder;
  };
  std::vector<Listed> order;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    auto take = [&](HistoryFile& file) {
      if (file.read_stamp || !file.cached) {
        for (AgentSessionInfo& session : file.sessions) order.push_back({&session, &session, &folders[f]});
      } else {
        for (const AgentSessionInfo& session : *file.cached) order.push_back({&session, nullptr, &folders[f]});
      }
    };
    for (HistoryFile& file : folders[f].files) take(file);
    take(legacy[f]);
  }
  std::stable_sort(order.begin(), order.end(), [](const Listed& a, const Listed& b) {
    return by_activity(a.session->activity_time(), b.session->activity_time());
  });
  std::vector<AgentSessionInfo> sessions;
  sessions.reserve(order.size());
  for (const Listed& entry : order) {
    AgentSessionInfo& session = entry.own != nullptr ? sessions.emplace_back(std::move(*entry.own))
                                                     : sessions.emplace_back(*entry.session);
    session.project_path = entry.folder->project_path;
    session.project_name = entry.folder->project_name;
  }
  return sessions;
}

}  // namespace tessary::agent_tracker::gemini_cli
